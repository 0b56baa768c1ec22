// A loadable library that is no COM server: it exports none of the Dll* entry points.
extern "C" __attribute__((visibility("default"))) int plain_module_answer() {
  return 42;
}

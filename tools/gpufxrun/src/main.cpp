// gpufxrun: raw B, G, R frames through a chain of the GPU effects library, one frame at a time.
// Exit status: 0 every frame went through, 1 an error (input, output or the library), 2 a bad
// command line.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect_chain.h"
#include "gpufx/directx_filters.h"
#include "options.h"

namespace {

int fail(const std::string& message, int status) {
  std::fprintf(stderr, "gpufxrun: error: %s\n", message.c_str());
  return status;
}

struct FileCloser {
  void operator()(FILE* file) const {
    if (file != stdin && file != stdout) std::fclose(file);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

// As many bytes as there are, up to `size`.
size_t read_up_to(FILE* file, uint8_t* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const size_t n = std::fread(data + got, 1, size - got, file);
    if (n == 0) break;
    got += n;
  }
  return got;
}

struct HandleCloser {
  void operator()(void* handle) const { DirectXFilters_ShutdownHandle(handle); }
};

std::string size_text(uint32_t w, uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const std::optional<gpufxrun::Options> parsed =
      gpufxrun::parse_options(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!parsed) {
    std::fprintf(stderr, "gpufxrun: %s\n%s", error.c_str(), gpufxrun::usage().c_str());
    return 2;
  }
  const gpufxrun::Options& options = *parsed;
  if (options.help) {
    std::fputs(gpufxrun::usage().c_str(), stdout);
    return 0;
  }

  File in(options.input == "-" ? stdin : std::fopen(options.input.c_str(), "rb"));
  if (!in) return fail("cannot read \"" + options.input + "\": " + std::strerror(errno), 1);
  File out(options.output == "-" ? stdout : std::fopen(options.output.c_str(), "wb"));
  if (!out) return fail("cannot write \"" + options.output + "\": " + std::strerror(errno), 1);

  const std::unique_ptr<void, HandleCloser> handle(DirectXFilters_InitializeHandleDescription(
      options.in_w, options.in_h, options.out_w, options.out_h, options.chain.data(),
      static_cast<uint32_t>(options.chain.size())));
  if (!handle)
    return fail("the effects library cannot run " + size_text(options.in_w, options.in_h) + " frames into " +
                    size_text(options.out_w, options.out_h) + " ones",
                1);

  const size_t in_bytes = size_t{options.in_w} * options.in_h * 3;
  const size_t out_bytes = size_t{options.out_w} * options.out_h * 3;
  std::vector<uint8_t> frame(in_bytes), result(out_bytes);
  uint64_t done = 0;
  while (!options.frames || done < *options.frames) {
    const size_t got = read_up_to(in.get(), frame.data(), in_bytes);
    if (std::ferror(in.get()))
      return fail("cannot read \"" + options.input + "\": " + std::strerror(errno), 1);
    if (got == 0) break;
    if (got < in_bytes)
      return fail("\"" + options.input + "\" ends " + std::to_string(got) + " bytes into frame " +
                      std::to_string(done) + ", short of a whole " + size_text(options.in_w, options.in_h) +
                      " frame of " + std::to_string(in_bytes) + " bytes (the " + std::to_string(done) +
                      " whole frames before it were written)",
                  1);
    if (DirectXFilters_TransformHandle(handle.get(), frame.data(), result.data()) != 0)
      return fail("the effects library failed on frame " + std::to_string(done), 1);
    if (std::fwrite(result.data(), 1, out_bytes, out.get()) != out_bytes || std::fflush(out.get()) != 0)
      return fail("cannot write \"" + options.output + "\": " + std::strerror(errno), 1);
    ++done;
  }
  std::fprintf(stderr, "gpufxrun: %llu frame%s of %s into %s\n", static_cast<unsigned long long>(done),
               done == 1 ? "" : "s", size_text(options.in_w, options.in_h).c_str(),
               size_text(options.out_w, options.out_h).c_str());
  return 0;
}

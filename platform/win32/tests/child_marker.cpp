// Started through ShellExecuteW by the tests: waits (bounded) until the file named by its first
// argument plus ".go" exists, then writes into the file its parent's pid, its working folder and
// the rest of its arguments, one a line.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 1;
  const std::string out = argv[1];
  const std::string go = out + ".go";
  for (int i = 0; i < 10000 && access(go.c_str(), F_OK) != 0; ++i) usleep(1000);
  const std::string partial = out + ".partial";
  FILE* f = std::fopen(partial.c_str(), "w");
  if (!f) return 2;
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd)) return 3;
  std::fprintf(f, "%d\n%s\n", static_cast<int>(getppid()), cwd);
  for (int i = 2; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  // Appears whole or not at all.
  return std::rename(partial.c_str(), out.c_str()) == 0 ? 0 : 4;
}

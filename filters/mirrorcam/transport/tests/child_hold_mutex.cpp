// Takes a named mutex, says "held", and never lets go: killed, it leaves the mutex abandoned.
//   mirrorcam_child_hold_mutex <name>
#include <cstdio>

#include "mirrorcam/am_mutex.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  mirrorcam::CAMMutex mutex(win32::to_utf16(argv[1]).c_str());
  if (!mutex.Wait()) return 3;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) Sleep(1000);
}

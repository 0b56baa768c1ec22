// A second process for the cross-process tests. It reports on stdout, one line per step, and
// holds what it made until its stdin reaches end of file (or it is killed).
//   win32_child_objects hold-mapping NAME TEXT   create or open a 64 KiB mapping, write TEXT, hold
//   win32_child_objects read-mapping NAME        print the text at the start of the mapping
//   win32_child_objects hold-mutex NAME          create or open the mutex, take it, hold
//   win32_child_objects try-mutex NAME           print the result of a zero wait, release if taken
//   win32_child_objects count MUTEX MAPPING N    after a line on stdin, N times under the mutex add
//                                                one to the first word of the mapping
#include <unistd.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::u16string wide(const char* s) {
  return win32::to_utf16(s);
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void hold_until_stdin_closes() {
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
}

int hold_mapping(const char* name, const char* text) {
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, wide(name).c_str());
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (!m) return 2;
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) return 3;
  std::strcpy(view, text);
  say(std::string("ready existed=") + (existed ? "1" : "0"));
  hold_until_stdin_closes();
  UnmapViewOfFile(view);
  CloseHandle(m);
  return 0;
}

int read_mapping(const char* name) {
  HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name).c_str());
  if (!m) {
    say("error " + std::to_string(GetLastError()));
    return 2;
  }
  auto* view = static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0));
  if (!view) return 3;
  say(std::string("text ") + view);
  UnmapViewOfFile(view);
  CloseHandle(m);
  return 0;
}

int hold_mutex(const char* name) {
  HANDLE m = CreateMutexW(nullptr, FALSE, wide(name).c_str());
  if (!m) return 2;
  const DWORD r = WaitForSingleObject(m, INFINITE);
  say("owned " + std::to_string(r));
  hold_until_stdin_closes();
  ReleaseMutex(m);
  CloseHandle(m);
  return 0;
}

int try_mutex(const char* name) {
  HANDLE m = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wide(name).c_str());
  if (!m) {
    say("error " + std::to_string(GetLastError()));
    return 2;
  }
  const DWORD r = WaitForSingleObject(m, 0);
  say("result " + std::to_string(r));
  if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED_0) ReleaseMutex(m);
  CloseHandle(m);
  return 0;
}

int count(const char* mutex_name, const char* mapping_name, int n) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(mutex_name).c_str());
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, wide(mapping_name).c_str());
  if (!mutex || !mapping) return 2;
  auto* word = static_cast<volatile long*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (!word) return 3;
  say("ready");
  char go;
  if (read(0, &go, 1) != 1) return 5;  // both counters start together
  for (int i = 0; i < n; ++i) {
    if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 4;
    // A read, a pause and a write: without exclusion, increments of the other process get lost.
    const long v = *word;
    if (i % 64 == 0) SwitchToThread();
    *word = v + 1;
    ReleaseMutex(mutex);
  }
  say("done");
  UnmapViewOfFile(const_cast<long*>(word));
  CloseHandle(mapping);
  CloseHandle(mutex);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "hold-mapping" && argc == 4) return hold_mapping(argv[2], argv[3]);
  if (command == "read-mapping" && argc == 3) return read_mapping(argv[2]);
  if (command == "hold-mutex" && argc == 3) return hold_mutex(argv[2]);
  if (command == "try-mutex" && argc == 3) return try_mutex(argv[2]);
  if (command == "count" && argc == 5) return count(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: see the top of child_objects.cpp\n");
  return 1;
}

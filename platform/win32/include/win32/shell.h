// Starting programs, as the shell does.
#pragma once

#include "win32/handle.h"

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOW = 5;

inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_NOASSOC = 31;

// Starts `file` with `parameters` (split as a Win32 command line) and does not wait for it: the
// program runs detached, in a session of its own. A bare name is looked for beside this
// executable, then on PATH; a ".exe" suffix is tried without it as well. Verbs NULL, "open" and
// "runas" start the program (there is no elevation here). Answers a value above 32 on success,
// SE_ERR_FNF when there is no such program, SE_ERR_NOASSOC for a file that is not a program.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        int show_command);

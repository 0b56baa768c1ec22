// SHLWAPI's URL helpers.
#pragma once

#include "win32/errors.h"
#include "win32/types.h"

inline constexpr DWORD URL_PART_NONE = 0;
inline constexpr DWORD URL_PART_SCHEME = 1;
inline constexpr DWORD URL_PART_HOSTNAME = 2;
inline constexpr DWORD URL_PART_USERNAME = 3;
inline constexpr DWORD URL_PART_PASSWORD = 4;
inline constexpr DWORD URL_PART_PORT = 5;
inline constexpr DWORD URL_PART_QUERY = 6;
inline constexpr DWORD URL_PARTFLAG_KEEPSCHEME = 0x00000001;

// S_OK with the part's length in *pcchOut (terminator excluded); E_POINTER with the size needed
// (terminator included) when the buffer is short; E_FAIL when the URL has no such part (a port
// not written in the URL included); E_INVALIDARG for bad arguments.
HRESULT UrlGetPartW(LPCWSTR pszIn, LPWSTR pszOut, DWORD* pcchOut, DWORD dwPart, DWORD dwFlags);

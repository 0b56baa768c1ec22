// Memory that crosses COM boundaries: the task allocator, and BSTRs (length-prefixed UTF-16).
#pragma once

#include "win32/types.h"

LPVOID CoTaskMemAlloc(SIZE_T cb);
// A zero size frees the block and returns null; a null block is allocated afresh.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// A BSTR points at its first character; the 4 bytes before it hold its length in bytes, and a
// terminator follows it. Null is a valid, empty BSTR.
BSTR SysAllocString(const OLECHAR* psz);
// Copies len characters (embedded nulls included); a null psz leaves them zeroed.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);

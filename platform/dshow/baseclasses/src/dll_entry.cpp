/*
 * Reacts only to process attach and detach. On attach it records the module handle, and on both it
 * calls each template's init function with TRUE or FALSE.
 */
#include "baseclasses/dll_entry.h"

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID /*pv*/) {
  if (ulReason != DLL_PROCESS_ATTACH && ulReason != DLL_PROCESS_DETACH) return TRUE;
  if (ulReason == DLL_PROCESS_ATTACH) g_hInst = hInstance;
  const BOOL loading = ulReason == DLL_PROCESS_ATTACH ? TRUE : FALSE;
  for (int i = 0; i < g_cTemplates; ++i) {
    if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(loading, g_Templates[i].m_ClsID);
  }
  return TRUE;
}

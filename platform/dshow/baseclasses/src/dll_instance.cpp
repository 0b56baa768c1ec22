// Apart from DllEntryPoint, so that code reading the module handle (property pages) does not
// pull in the factory-template table of a program that has none.
#include "baseclasses/dll_entry.h"

HINSTANCE g_hInst = nullptr;

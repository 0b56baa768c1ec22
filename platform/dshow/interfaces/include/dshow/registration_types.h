// Filter registration records (IFilterMapper2::RegisterFilter) and their AMOVIESETUP aliases, the
// setup data a filter library hands to its registration code.
#pragma once

#include <cstddef>

#include "win32/guid.h"
#include "win32/types.h"

// A larger merit ranks higher, and a dwMerit passed to EnumMatchingFilters acts as a floor; for
// example, MERIT_NORMAL (0x600000) outranks MERIT_UNLIKELY (0x400000).
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
inline constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
// The hardware value is the software one plus 0x50, so a hardware compressor ranks just above a
// software one, while both stay below MERIT_DO_NOT_USE.
inline constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};
static_assert(sizeof(REGPINTYPES) == 2 * sizeof(void*));

// Version 1 pin record.
struct REGFILTERPINS {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};
static_assert(offsetof(REGFILTERPINS, bRendered) == sizeof(void*));
// strName takes one pointer's width, then four 4-byte BOOLs add 16, so on 64-bit the pointer lands
// at offset 24.
static_assert(offsetof(REGFILTERPINS, clsConnectsToFilter) == sizeof(void*) + 16);

struct REGPINMEDIUM {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
};
static_assert(sizeof(REGPINMEDIUM) == 24);

enum REG_PINFLAG {
  // Each bit matches a REGFILTERPINS BOOL: bZero, bRendered, bMany and bOutput. An output pin
  // allowed many instances is 0x8 | 0x4 = 0xC.
  REG_PINFLAG_B_ZERO = 0x1,
  REG_PINFLAG_B_RENDERER = 0x2,
  REG_PINFLAG_B_MANY = 0x4,
  REG_PINFLAG_B_OUTPUT = 0x8,
};

// Version 2 pin record.
struct REGFILTERPINS2 {
  DWORD dwFlags;  // REG_PINFLAG_B_*
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
};
static_assert(offsetof(REGFILTERPINS2, nMediaTypes) == 8);

// dwVersion 1 uses cPins/rgPins, dwVersion 2 cPins2/rgPins2.
struct REGFILTER2 {
  DWORD dwVersion;
  DWORD dwMerit;
  // The two pin lists share storage, so only the pair that dwVersion names is meaningful; reading
  // rgPins2 from a version 1 record reads the bits of rgPins.
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
};
static_assert(offsetof(REGFILTER2, cPins) == 8);

// IEnumRegFilters items.
struct REGFILTER {
  CLSID Clsid;
  LPWSTR Name;
};

// The setup records a filter library declares for its filters.
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using PAMOVIESETUP_MEDIATYPE = REGPINTYPES*;
using LPAMOVIESETUP_MEDIATYPE = REGPINTYPES*;
using AMOVIESETUP_PIN = REGFILTERPINS;
using PAMOVIESETUP_PIN = REGFILTERPINS*;
using LPAMOVIESETUP_PIN = REGFILTERPINS*;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  // lpPin points at nPins version 1 pin records, since AMOVIESETUP_PIN is REGFILTERPINS.
  const AMOVIESETUP_PIN* lpPin;
};
using PAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;
using LPAMOVIESETUP_FILTER = AMOVIESETUP_FILTER*;

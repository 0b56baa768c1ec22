// The custom interface through which an application points the IP camera source at a camera,
// and the identity of the filter. Applications include this header.
#pragma once

#include <dshow.h>

// {4EA6930A-2C8A-4AE6-A561-56E4B5044437}
DEFINE_GUID(CLSID_TarrowmedeIPHTTPSource, 0x4EA6930A, 0x2C8A, 0x4AE6, 0xA5, 0x61, 0x56, 0xE4, 0xB5, 0x04,
            0x44, 0x37);
// {473F35BF-259B-4E0D-B04D-C6CF061314BC}
DEFINE_GUID(IID_IAVFileReader, 0x473F35BF, 0x259B, 0x4E0D, 0xB0, 0x4D, 0xC6, 0xCF, 0x06, 0x13, 0x14, 0xBC);

// Receives each log line, already time-stamped.
using AVFileReaderLogCallback = void (*)(const WCHAR* line);

struct IAVFileReader : IUnknown {
  // Configures the log and the camera, then connects once to learn the camera's streams and
  // makes one output pin per stream (blocking while it connects). Strings must not be null
  // (E_POINTER). Arguments 8 and 9 are accepted and ignored. Only while the filter is stopped
  // (VFW_E_NOT_STOPPED otherwise).
  STDMETHOD(SetParam)
  (BOOL logToFile, LPCWSTR logFilePath, LPCWSTR url, int snapshotRefresh, LPCWSTR userName, LPCWSTR password,
   int preBufferFrames, int reserved1, int reserved2, AVFileReaderLogCallback logCallback) PURE;

 protected:
  ~IAVFileReader() = default;
};
COM_DECLARE_IID(IAVFileReader, IID_IAVFileReader);

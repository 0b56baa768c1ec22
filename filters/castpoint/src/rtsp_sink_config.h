// The RTSP sink's identities and its configuration interface, for applications and the page.
#pragma once

#include <dshow.h>

namespace castpoint {

DEFINE_GUID(CLSID_RTSPSinkFilter, 0x57D8EE19, 0x9AF6, 0x4137, 0xBB, 0xC0, 0x31, 0xA1, 0x84, 0x6E, 0xA3, 0x93);
DEFINE_GUID(CLSID_RTSPSinkPropertyPage, 0x67E2ACB7, 0xC4F1, 0x468F, 0xAE, 0xA4, 0xE4, 0xC6, 0x6F, 0x37, 0x3D,
            0x0F);
DEFINE_GUID(IID_IRTSPSinkConfig, 0x80DF6C2F, 0x83E7, 0x4217, 0x80, 0x1B, 0x29, 0xBB, 0x4B, 0xF0, 0xC7, 0x7F);

// Settings of the RTSP server and the multicast session. Setters answer VFW_E_WRONG_STATE unless
// the filter is stopped; strings returned are CoTaskMemAlloc'ed (the caller frees them).
struct IRTSPSinkConfig : IUnknown {
  // rtsp://[group address|@|any host][:port]/[stream name]: the multicast group (a host outside
  // 224.0.0.0-239.255.255.255 means the default group), the stream name, the RTSP port (554 when
  // none is given) and the RTP base port (RTSP port + 10).
  STDMETHOD(SetURL)(LPCWSTR url) PURE;
  // The URL the server announced, else the one it would announce on this machine.
  STDMETHOD(GetURL)(LPWSTR* url) PURE;
  STDMETHOD(SetSessionInfo)(LPCWSTR text) PURE;
  STDMETHOD(GetSessionInfo)(LPWSTR* text) PURE;
  STDMETHOD(SetSessionDescription)(LPCWSTR text) PURE;
  STDMETHOD(GetSessionDescription)(LPWSTR* text) PURE;
  STDMETHOD(SetMulticastTTL)(int ttl) PURE;
  STDMETHOD(GetMulticastTTL)(int* ttl) PURE;
  STDMETHOD(SetSSM)(int flag) PURE;
  STDMETHOD(GetSSM)(int* flag) PURE;
  STDMETHOD(SetRTPPort)(int port) PURE;
  STDMETHOD(GetRTPPort)(int* port) PURE;
  STDMETHOD(SetRTSPPort)(int port) PURE;
  STDMETHOD(GetRTSPPort)(int* port) PURE;
  STDMETHOD(GetMulticastAddress)(LPWSTR* text) PURE;
  STDMETHOD(SetMulticastAddress)(LPCWSTR text) PURE;

 protected:
  ~IRTSPSinkConfig() = default;  // released, never deleted
};

}  // namespace castpoint

COM_DECLARE_IID(castpoint::IRTSPSinkConfig, castpoint::IID_IRTSPSinkConfig);

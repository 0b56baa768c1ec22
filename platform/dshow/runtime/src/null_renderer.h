// The Null Renderer (CLSID_NullRenderer): takes any type and discards what it receives, at the
// pace of the graph clock.
#pragma once

#include "renderer_filter.h"

namespace dshow::runtime {

class NullRenderer final : public RendererFilter {
 public:
  NullRenderer(LPUNKNOWN outer, HRESULT* phr);
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* phr);

 protected:
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT RenderSample(IMediaSample* sample) override;
};

}  // namespace dshow::runtime

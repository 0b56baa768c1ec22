/*
 * Accepts any media type and renders each sample by doing nothing; RendererFilter supplies the
 * clock wait, statistics and end-of-stream handling.
 */
#include "null_renderer.h"

namespace dshow::runtime {

NullRenderer::NullRenderer(LPUNKNOWN outer, HRESULT* phr)
    : RendererFilter("Null Renderer", outer, CLSID_NullRenderer, phr) {}

CUnknown* WINAPI NullRenderer::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return new NullRenderer(outer, phr);
}

HRESULT NullRenderer::CheckMediaType(const CMediaType* pmt) {
  return pmt ? S_OK : E_POINTER;
}

HRESULT NullRenderer::RenderSample(IMediaSample*) {
  return S_OK;
}

}  // namespace dshow::runtime

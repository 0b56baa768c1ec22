// The imaging factory, offered to CoCreateInstance as a platform class while this library is loaded.
#include <objbase.h>

#include <vector>

#include "backend.h"
#include "com_object.h"
#include "gdiplus/wic_scaler.h"
#include "wincodec.h"

namespace dxgi::detail {
namespace {

// Keeps pixels tightly packed at four bytes per pixel, with rows width * 4 bytes apart, whatever
// the source stride was. Scaler reads them directly through pixels().
class MemoryBitmap final : public IWICBitmap, public RefCount {
 public:
  MemoryBitmap(UINT width, UINT height, const GUID& format, std::vector<BYTE> pixels)
      : width_(width), height_(height), format_(format), pixels_(std::move(pixels)) {}
  DXGI_IMPLEMENT_IUNKNOWN
  STDMETHODIMP GetSize(UINT* w, UINT* h) override {
    if (!w || !h) return E_INVALIDARG;
    *w = width_, *h = height_;
    return S_OK;
  }
  STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* f) override {
    if (!f) return E_INVALIDARG;
    *f = format_;
    return S_OK;
  }
  STDMETHODIMP GetResolution(double* x, double* y) override {
    if (!x || !y) return E_INVALIDARG;
    *x = dpi_x_, *y = dpi_y_;
    return S_OK;
  }
  STDMETHODIMP SetResolution(double x, double y) override {
    dpi_x_ = x, dpi_y_ = y;
    return S_OK;
  }
  STDMETHODIMP CopyPixels(const WICRect* rc, UINT stride, UINT size, BYTE* buffer) override {
    // A null rectangle means the whole bitmap.
    const WICRect r = rc ? *rc : WICRect{0, 0, static_cast<INT>(width_), static_cast<INT>(height_)};
    const HRESULT hr = CheckCopy(r, width_, height_, stride, size, buffer);
    // An empty rectangle still has to pass the checks, but then nothing is copied.
    if (FAILED(hr) || r.Width == 0 || r.Height == 0) return hr;
    for (INT y = 0; y < r.Height; ++y)
      std::copy_n(&pixels_[(static_cast<size_t>(r.Y + y) * width_ + r.X) * 4],
                  static_cast<size_t>(r.Width) * 4, buffer + static_cast<size_t>(y) * stride);
    return S_OK;
  }

  const BYTE* pixels() const { return pixels_.data(); }

  static HRESULT CheckCopy(const WICRect& r, UINT width, UINT height, UINT stride, UINT size,
                           const BYTE* buffer) {
    // Sums are widened to 64 bits so a large X plus Width cannot wrap past the bounds test.
    if (!buffer || r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 ||
        static_cast<unsigned long long>(r.X) + r.Width > width ||
        static_cast<unsigned long long>(r.Y) + r.Height > height)
      return E_INVALIDARG;
    if (static_cast<unsigned long long>(stride) < static_cast<unsigned long long>(r.Width) * 4)
      return E_INVALIDARG;
    // The last row needs only Width * 4 bytes, not a full stride: Width 10, Height 3 and stride 48
    // need 48 * 2 + 40 = 136 bytes.
    if (r.Height > 0 && static_cast<unsigned long long>(stride) * (r.Height - 1) +
                                static_cast<unsigned long long>(r.Width) * 4 >
                            size)
      return WINCODEC_ERR_INSUFFICIENTBUFFER;
    return S_OK;
  }

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface({{&IID_IUnknown, this}, {&IID_IWICBitmapSource, this}, {&IID_IWICBitmap, this}},
                         riid, ppv);
  }
  UINT width_, height_;
  GUID format_;
  std::vector<BYTE> pixels_;
  double dpi_x_ = 96, dpi_y_ = 96;
};

class Scaler final : public IWICBitmapScaler, public RefCount {
 public:
  DXGI_IMPLEMENT_IUNKNOWN
  STDMETHODIMP Initialize(IWICBitmapSource* source, UINT width, UINT height,
                          WICBitmapInterpolationMode) override {
    // A scaler can be initialized only once.
    if (source_) return WINCODEC_ERR_WRONGSTATE;
    if (!source || !width || !height) return E_INVALIDARG;
    // Only our own bitmaps are read directly; anything else is copied out first.
    UINT sw = 0, sh = 0;
    HRESULT hr = source->GetSize(&sw, &sh);
    if (FAILED(hr)) return hr;
    if (!sw || !sh) return E_INVALIDARG;
    GUID format{};
    source->GetPixelFormat(&format);
    std::vector<BYTE> pixels(static_cast<size_t>(sw) * sh * 4);
    // A bitmap from this factory is shared rather than copied; the AddRef after Attach gives the
    // scaler its own reference on it.
    if (auto* own = dynamic_cast<MemoryBitmap*>(source)) {
      source_.Attach(own);
      own->AddRef();
    } else {
      // A foreign source is read whole at a packed stride of sw * 4 into a private MemoryBitmap,
      // which keeps the format the source reported.
      hr = source->CopyPixels(nullptr, sw * 4, static_cast<UINT>(pixels.size()), pixels.data());
      if (FAILED(hr)) return hr;
      source_.Attach(new MemoryBitmap(sw, sh, format, std::move(pixels)));
    }
    src_width_ = sw, src_height_ = sh, width_ = width, height_ = height;
    return S_OK;
  }
  STDMETHODIMP GetSize(UINT* w, UINT* h) override {
    if (!w || !h) return E_INVALIDARG;
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    *w = width_, *h = height_;
    return S_OK;
  }
  STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* f) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    return source_->GetPixelFormat(f);
  }
  STDMETHODIMP GetResolution(double* x, double* y) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    return source_->GetResolution(x, y);
  }
  STDMETHODIMP CopyPixels(const WICRect* rc, UINT stride, UINT size, BYTE* buffer) override {
    if (!source_) return WINCODEC_ERR_NOTINITIALIZED;
    const WICRect r = rc ? *rc : WICRect{0, 0, static_cast<INT>(width_), static_cast<INT>(height_)};
    const HRESULT hr = MemoryBitmap::CheckCopy(r, width_, height_, stride, size, buffer);
    if (FAILED(hr) || r.Width == 0 || r.Height == 0) return hr;
    // A request for the whole target is scaled straight into the caller's buffer at the caller's
    // stride.
    if (r.X == 0 && r.Y == 0 && static_cast<UINT>(r.Width) == width_ &&
        static_cast<UINT>(r.Height) == height_) {
      wic::ScaleNearestNeighbor(source_->pixels(), src_width_, src_height_, src_width_ * 4, 4, buffer, width_,
                                height_, stride);
      return S_OK;
    }
    // A partial rectangle scales the whole target into a temporary buffer and copies the requested
    // rows out of it, so it costs a full scale.
    std::vector<BYTE> whole(static_cast<size_t>(width_) * height_ * 4);
    wic::ScaleNearestNeighbor(source_->pixels(), src_width_, src_height_, src_width_ * 4, 4, whole.data(),
                              width_, height_, width_ * 4);
    for (INT y = 0; y < r.Height; ++y)
      std::copy_n(&whole[(static_cast<size_t>(r.Y + y) * width_ + r.X) * 4], static_cast<size_t>(r.Width) * 4,
                  buffer + static_cast<size_t>(y) * stride);
    return S_OK;
  }

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface(
        {{&IID_IUnknown, this}, {&IID_IWICBitmapSource, this}, {&IID_IWICBitmapScaler, this}}, riid, ppv);
  }
  com::ComPtr<MemoryBitmap> source_;
  // Set together by Initialize; until then the methods find source_ empty and return
  // WINCODEC_ERR_NOTINITIALIZED.
  UINT src_width_ = 0, src_height_ = 0, width_ = 0, height_ = 0;
};

// These three formats are stored byte for byte with no channel conversion, and the bitmap keeps
// the caller's format GUID.
bool IsBytes32(const GUID& f) {
  return f == GUID_WICPixelFormat32bppRGBA || f == GUID_WICPixelFormat32bppBGRA ||
         f == GUID_WICPixelFormat32bppBGR;
}

class ImagingFactory final : public IWICImagingFactory, public RefCount {
 public:
  DXGI_IMPLEMENT_IUNKNOWN
  STDMETHODIMP CreateBitmapFromMemory(UINT width, UINT height, REFWICPixelFormatGUID format, UINT stride,
                                      UINT size, BYTE* buffer, IWICBitmap** bitmap) override {
    if (!bitmap) return E_INVALIDARG;
    *bitmap = nullptr;
    if (!buffer || !width || !height) return E_INVALIDARG;
    if (!IsBytes32(format)) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // height - 1 cannot wrap because zero height was rejected above; as in CheckCopy, the last row
    // needs only width * 4 bytes within size.
    if (static_cast<unsigned long long>(stride) < width * 4ull ||
        static_cast<unsigned long long>(stride) * (height - 1) + width * 4ull > size)
      return E_INVALIDARG;
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
    // Rows are copied without their stride padding.
    for (UINT y = 0; y < height; ++y)
      std::copy_n(buffer + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4,
                  &pixels[static_cast<size_t>(y) * width * 4]);
    *bitmap = new MemoryBitmap(width, height, format, std::move(pixels));
    return S_OK;
  }
  STDMETHODIMP CreateBitmapScaler(IWICBitmapScaler** scaler) override {
    if (!scaler) return E_INVALIDARG;
    *scaler = new Scaler;
    return S_OK;
  }

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface({{&IID_IUnknown, this}, {&IID_IWICImagingFactory, this}}, riid, ppv);
  }
};

class FactoryOfImagingFactories final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // static: lives as long as the library
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The backend may refuse, as the simulated one does when a test sets fail_imaging_factory.
    const HRESULT hr = CurrentBackend()->CreateImagingFactory();
    if (FAILED(hr)) return hr;
    auto* factory = new ImagingFactory;
    const HRESULT qi = factory->QueryInterface(riid, ppv);
    // Release drops this function's own reference, so only the pointer handed out by
    // QueryInterface keeps the factory.
    factory->Release();
    return qi;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

// A single static instance answers every class-object request.
FactoryOfImagingFactories g_class_factory;

HRESULT STDAPICALLTYPE GetImagingClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Any other class ID is refused before the class factory is queried.
  if (clsid != CLSID_WICImagingFactory) return CLASS_E_CLASSNOTAVAILABLE;
  return g_class_factory.QueryInterface(riid, ppv);
}

struct Registration {
  // Built with the library's static objects, so the class can be created from load until the
  // destructor unregisters it at unload.
  Registration() { com::register_platform_class(CLSID_WICImagingFactory, GetImagingClassObject); }
  ~Registration() { com::unregister_platform_class(CLSID_WICImagingFactory); }
} g_registration;

}  // namespace
}  // namespace dxgi::detail

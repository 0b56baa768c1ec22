// Direct3D 11 compute devices whose shaders are C++ kernels run on CPU threads.
#include "dxgi/d3d11_compute.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "com/com_ptr.h"
#include "com_object.h"
#include "compute_pool.h"

namespace dxgi::compute {
namespace {

// Shader bytecode is these four bytes followed by the kernel's name, with no terminator.
// ShaderBytecode writes this form and CreateComputeShader checks it.
constexpr char kMagic[4] = {'C', 'S', 'K', '1'};

// Kernels by name. Registering a name again replaces the entry, but shaders made before that keep
// the copy they took at creation.
struct Registry {
  std::mutex lock;
  std::map<std::string, kernel> kernels;
};
Registry& registry() {
  static Registry r;
  return r;
}

// `driver` maps a driver type to the result D3D11CreateDevice answers for it. `creation_after` is
// the zero-based index of the one counted call that fails, and -1 means none. `creations` counts
// the calls made since the last reset.
struct Faults {
  std::mutex lock;
  std::map<UINT, HRESULT> driver;
  int creation_after = -1;
  HRESULT creation_hr = S_OK;
  int creations = 0;
};
Faults& faults() {
  static Faults f;
  return f;
}

// Counts one creation call and answers the fault planned for it, if any.
HRESULT CreationFault() {
  auto& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  // The count rises on every call, so the planned fault fires once. For example, with
  // creation_after 2, calls 0 and 1 succeed, call 2 fails, and calls 3 onward succeed again.
  const int n = f.creations++;
  return n == f.creation_after ? f.creation_hr : S_OK;
}

// Byte to [0, 1], looked up: every sample reads four texels of four channels.
struct UnormTable {
  float value[256];
  UnormTable() {
    for (int i = 0; i < 256; ++i) value[i] = static_cast<float>(i) / 255.0f;
  }
};
const UnormTable kUnorm;

float Unorm(uint8_t v) {
  return kUnorm.value[v];
}

uint8_t ToUnorm(float v) {
  // Negative values and NaN both fail `v > 0`, so they give 0.
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 1.0f) return 255;
  // Rounds to the nearest byte; for example, 0.5 gives 0.5 * 255 + 0.5 = 128.
  return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// (x, y) already inside the texture.
float4 TexelAt(const texture_binding& t, int x, int y) {
  // Texel rows are packed tightly, width * 4 bytes apart, with no separate pitch.
  const uint8_t* p = t.texels + (static_cast<size_t>(y) * t.width + static_cast<size_t>(x)) * 4;
  return {Unorm(p[0]), Unorm(p[1]), Unorm(p[2]), Unorm(p[3])};
}

// A texture that is unbound, or a coordinate outside it, reads as zero in every channel.
float4 Texel(const texture_binding& t, int x, int y) {
  if (!t.texels || x < 0 || y < 0 || static_cast<uint32_t>(x) >= t.width ||
      static_cast<uint32_t>(y) >= t.height)
    return {0, 0, 0, 0};
  return TexelAt(t, x, y);
}

// Wrapping takes the remainder twice so that negative indices wrap too; with size 4, -1 gives 3
// when wrapping and 0 when clamping. The size must be positive, which texture creation ensures.
int Address(int i, int size, bool wrap) {
  if (wrap) return ((i % size) + size) % size;
  return std::clamp(i, 0, size - 1);
}

}  // namespace

// u and v are normalized coordinates. In point mode the texel is floor(u * width); for example,
// width 4 and u 0.6 give fx 2.4 and texel 2. The sampler's one wrap flag applies to both axes.
float4 bindings::sample(unsigned t, unsigned s, float u, float v) const {
  if (t >= kSlots || s >= kSlots) return {0, 0, 0, 0};
  const texture_binding& tex = srv_texture[t];
  if (!tex.texels) return {0, 0, 0, 0};
  const sampler_binding& smp = samplers[s];
  const int w = static_cast<int>(tex.width);
  const int h = static_cast<int>(tex.height);
  const float fx = u * static_cast<float>(w);
  const float fy = v * static_cast<float>(h);
  // Rejects infinite and NaN coordinates before any conversion to int, since converting such a
  // float is undefined behaviour.
  if (!std::isfinite(fx) || !std::isfinite(fy)) return {0, 0, 0, 0};
  if (!smp.linear) {
    const int x = Address(static_cast<int>(std::floor(fx)), w, smp.wrap);
    const int y = Address(static_cast<int>(std::floor(fy)), h, smp.wrap);
    return TexelAt(tex, x, y);
  }
  // Bilinear between the four texel centres around the point; clamped or wrapped at the edges.
  const float px = fx - 0.5f;
  const float py = fy - 0.5f;
  const float x0f = std::floor(px);
  const float y0f = std::floor(py);
  const float ax = px - x0f;
  const float ay = py - y0f;
  // Bounds x0 and y0 so that the int conversion and the following +1 stay in range even for very
  // large coordinates.
  const int x0 = static_cast<int>(std::clamp(x0f, -2.0f * w - 2.0f, 2.0f * w + 2.0f));
  const int y0 = static_cast<int>(std::clamp(y0f, -2.0f * h - 2.0f, 2.0f * h + 2.0f));
  const int xa = Address(x0, w, smp.wrap), xb = Address(x0 + 1, w, smp.wrap);
  const int ya = Address(y0, h, smp.wrap), yb = Address(y0 + 1, h, smp.wrap);
  // On a texel centre the other three weights are zero: most taps of same-size passes land there.
  if (ax == 0.0f && ay == 0.0f) return TexelAt(tex, xa, ya);
  const float4 p00 = TexelAt(tex, xa, ya), p10 = TexelAt(tex, xb, ya);
  const float4 p01 = TexelAt(tex, xa, yb), p11 = TexelAt(tex, xb, yb);
  // Blends along x on the upper and lower rows, then blends the two results along y.
  auto mix = [&](float a, float b, float c, float d) {
    const float top = a + (b - a) * ax;
    const float bottom = c + (d - c) * ax;
    return top + (bottom - top) * ay;
  };
  return {mix(p00.x, p10.x, p01.x, p11.x), mix(p00.y, p10.y, p01.y, p11.y), mix(p00.z, p10.z, p01.z, p11.z),
          mix(p00.w, p10.w, p01.w, p11.w)};
}

// Integer texel coordinates with no sampler applied; anything out of range reads as zero.
float4 bindings::load(unsigned t, int x, int y) const {
  if (t >= kSlots) return {0, 0, 0, 0};
  return Texel(srv_texture[t], x, y);
}

// Offsets count from the start of the view, not the start of the buffer. For example, a view with
// FirstElement 2 begins at buffer byte 8, so offset 0 reads bytes 8 to 11. A misaligned offset, or
// one that runs past the view, reads 0.
uint32_t bindings::load_raw(unsigned t, size_t byte_offset) const {
  if (t >= kSlots) return 0;
  const raw_binding& r = srv_raw[t];
  if (!r.bytes || byte_offset % 4 != 0 || byte_offset + 4 > r.size) return 0;
  uint32_t word;
  std::memcpy(&word, r.bytes + byte_offset, 4);
  return word;
}

// Writes that fall outside the texture are dropped. Each channel is clamped to [0, 1] and rounded
// to a byte.
void bindings::store(unsigned u, uint32_t x, uint32_t y, float4 value) const {
  if (u >= kSlots) return;
  const texture_binding& t = uav_texture[u];
  if (!t.texels || x >= t.width || y >= t.height) return;
  uint8_t* p = t.texels + (static_cast<size_t>(y) * t.width + x) * 4;
  p[0] = ToUnorm(value.x);
  p[1] = ToUnorm(value.y);
  p[2] = ToUnorm(value.z);
  p[3] = ToUnorm(value.w);
}

// Uses the same offset rules as load_raw; a write the rules reject is dropped.
void bindings::store_raw(unsigned u, size_t byte_offset, uint32_t word) const {
  if (u >= kSlots) return;
  const raw_binding& r = uav_raw[u];
  if (!r.bytes || byte_offset % 4 != 0 || byte_offset + 4 > r.size) return;
  std::memcpy(r.bytes + byte_offset, &word, 4);
}

// Copies the kernel under the lock; a later call with the same name replaces it.
void RegisterKernel(const kernel& k) {
  auto& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.kernels[k.name] = k;
}

// The name is written without a terminator, because the length passed to CreateComputeShader
// bounds it. An empty name yields four bytes, which CreateComputeShader rejects.
std::vector<uint8_t> ShaderBytecode(const char* name) {
  const size_t n = std::strlen(name);
  std::vector<uint8_t> blob(4 + n);
  std::memcpy(blob.data(), kMagic, 4);
  std::memcpy(blob.data() + 4, name, n);
  return blob;
}

// Storing S_OK for a type means no fault, because D3D11CreateDevice fails only on a result other
// than S_OK.
void SimulateDriverFailure(D3D_DRIVER_TYPE type, HRESULT hr) {
  auto& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.driver[type] = hr;
}

// Restarts the call count, so `after` counts from this call onward.
void SimulateCreationFailure(int after, HRESULT hr) {
  auto& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.creations = 0;
  f.creation_after = after;
  f.creation_hr = hr;
}

void ClearSimulatedFailures() {
  auto& f = faults();
  std::lock_guard<std::mutex> guard(f.lock);
  f.driver.clear();
  f.creation_after = -1;
  f.creation_hr = S_OK;
  f.creations = 0;
}

}  // namespace dxgi::compute

namespace dxgi::detail {
namespace {

using compute::bindings;
using compute::kernel;
using compute::kSlots;

class ComputeDevice;

// Device children keep their device alive (its internal count) until they go.
template <class Interface>
class Child : public Interface, public RefCount {
 public:
  explicit Child(ComputeDevice* device);
  ~Child() override;
  STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
  STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
  // Hands out an outside reference to the device, which counts toward its public count.
  STDMETHODIMP_(void) GetDevice(ID3D11Device** device) override;

 protected:
  ComputeDevice* device_;
};

// Bytes of a buffer or the R8G8B8A8 texels of a texture.
class Storage {
 public:
  virtual ~Storage() = default;
  std::vector<uint8_t> bytes;
  UINT usage = 0;
  UINT cpu_access = 0;
  UINT bind = 0;
  bool is_texture = false;
  UINT width = 0;  // texels for a texture, bytes for a buffer
  UINT height = 1;
  // Set by Map and cleared by Unmap; a second Map is refused while it is set.
  bool mapped = false;
};

class Buffer final : public Child<ID3D11Buffer>, public Storage {
 public:
  Buffer(ComputeDevice* device, const D3D11_BUFFER_DESC& desc) : Child(device), desc_(desc) {
    bytes.assign(desc.ByteWidth, 0);
    usage = desc.Usage;
    cpu_access = desc.CPUAccessFlags;
    bind = desc.BindFlags;
    width = desc.ByteWidth;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return FindInterface({{&IID_IUnknown, static_cast<ID3D11Buffer*>(this)},
                          {&IID_ID3D11DeviceChild, static_cast<ID3D11Buffer*>(this)},
                          {&IID_ID3D11Resource, static_cast<ID3D11Buffer*>(this)},
                          {&IID_ID3D11Buffer, static_cast<ID3D11Buffer*>(this)}},
                         riid, ppv);
  }
  STDMETHODIMP_(void) GetType(D3D11_RESOURCE_DIMENSION* dim) override {
    if (dim) *dim = D3D11_RESOURCE_DIMENSION_BUFFER;
  }
  STDMETHODIMP_(void) GetDesc(D3D11_BUFFER_DESC* desc) override {
    if (desc) *desc = desc_;
  }

 private:
  D3D11_BUFFER_DESC desc_;
};

class Texture2D final : public Child<ID3D11Texture2D>, public Storage {
 public:
  Texture2D(ComputeDevice* device, const D3D11_TEXTURE2D_DESC& desc) : Child(device), desc_(desc) {
    bytes.assign(static_cast<size_t>(desc.Width) * desc.Height * 4, 0);
    usage = desc.Usage;
    cpu_access = desc.CPUAccessFlags;
    bind = desc.BindFlags;
    is_texture = true;
    width = desc.Width;
    height = desc.Height;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return FindInterface({{&IID_IUnknown, static_cast<ID3D11Texture2D*>(this)},
                          {&IID_ID3D11DeviceChild, static_cast<ID3D11Texture2D*>(this)},
                          {&IID_ID3D11Resource, static_cast<ID3D11Texture2D*>(this)},
                          {&IID_ID3D11Texture2D, static_cast<ID3D11Texture2D*>(this)}},
                         riid, ppv);
  }
  STDMETHODIMP_(void) GetType(D3D11_RESOURCE_DIMENSION* dim) override {
    if (dim) *dim = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  }
  STDMETHODIMP_(void) GetDesc(D3D11_TEXTURE2D_DESC* desc) override {
    if (desc) *desc = desc_;
  }

 private:
  D3D11_TEXTURE2D_DESC desc_;
};

// A dynamic_cast, so a null pointer or a resource of another library gives null, and callers treat
// that as invalid.
Storage* StorageOf(ID3D11Resource* resource) {
  return dynamic_cast<Storage*>(resource);
}

// A view: the whole texture, or a byte range of a buffer.
template <class Interface, class Desc>
class View final : public Child<Interface> {
 public:
  // Holds a reference to its resource so the bytes outlive the view. first and count are a byte
  // range within a buffer, and both are 0 for a texture.
  View(ComputeDevice* device, ID3D11Resource* resource, const Desc& desc, size_t first, size_t count)
      : Child<Interface>(device), resource_(resource), desc_(desc), first_(first), count_(count) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return FindInterface({{&IID_IUnknown, static_cast<Interface*>(this)},
                          {&IID_ID3D11DeviceChild, static_cast<Interface*>(this)},
                          {&IID_ID3D11View, static_cast<Interface*>(this)},
                          {&__uuidof(Interface), static_cast<Interface*>(this)}},
                         riid, ppv);
  }
  STDMETHODIMP_(void) GetResource(ID3D11Resource** resource) override {
    if (!resource) return;
    *resource = resource_.Get();
    resource_->AddRef();
  }
  STDMETHODIMP_(void) GetDesc(Desc* desc) override {
    if (desc) *desc = desc_;
  }
  Storage* storage() const { return StorageOf(resource_.Get()); }
  // Fills only the binding for the resource's kind; Dispatch leaves the other binding
  // value-initialized, and therefore empty.
  void Describe(compute::texture_binding* texture, compute::raw_binding* raw) const {
    Storage* s = storage();
    if (s->is_texture) {
      *texture = {s->bytes.data(), s->width, s->height};
    } else {
      *raw = {s->bytes.data() + first_, count_};
    }
  }

 private:
  com::ComPtr<ID3D11Resource> resource_;
  Desc desc_;
  size_t first_, count_;
};
using ShaderResourceView = View<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
using UnorderedAccessView = View<ID3D11UnorderedAccessView, D3D11_UNORDERED_ACCESS_VIEW_DESC>;

class ComputeShader final : public Child<ID3D11ComputeShader> {
 public:
  ComputeShader(ComputeDevice* device, const kernel& k) : Child(device), kernel_(k) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return FindInterface({{&IID_IUnknown, static_cast<ID3D11ComputeShader*>(this)},
                          {&IID_ID3D11DeviceChild, static_cast<ID3D11ComputeShader*>(this)},
                          {&IID_ID3D11ComputeShader, static_cast<ID3D11ComputeShader*>(this)}},
                         riid, ppv);
  }
  const kernel& code() const { return kernel_; }
  // What the kernel's prepare step computed at the last dispatch of this shader.
  std::vector<uint64_t>& scratch() { return scratch_; }

 private:
  kernel kernel_;
  std::vector<uint64_t> scratch_;
};

class SamplerState final : public Child<ID3D11SamplerState> {
 public:
  SamplerState(ComputeDevice* device, const D3D11_SAMPLER_DESC& desc) : Child(device), desc_(desc) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return FindInterface({{&IID_IUnknown, static_cast<ID3D11SamplerState*>(this)},
                          {&IID_ID3D11DeviceChild, static_cast<ID3D11SamplerState*>(this)},
                          {&IID_ID3D11SamplerState, static_cast<ID3D11SamplerState*>(this)}},
                         riid, ppv);
  }
  STDMETHODIMP_(void) GetDesc(D3D11_SAMPLER_DESC* desc) override {
    if (desc) *desc = desc_;
  }
  // Linear filtering only for MIN_MAG_MIP_LINEAR. Wrapping is taken from AddressU alone and then
  // applies to both axes.
  compute::sampler_binding binding() const {
    return {desc_.Filter == D3D11_FILTER_MIN_MAG_MIP_LINEAR, desc_.AddressU == D3D11_TEXTURE_ADDRESS_WRAP};
  }

 private:
  D3D11_SAMPLER_DESC desc_;
};

// The immediate context: the compute stage's bindings. Thread groups run on the process's compute pool,
// shared by every context, with the dispatching thread taking part.
class ComputeContext final : public ID3D11ComputeContext, public RefCount {
 public:
  explicit ComputeContext(ComputeDevice* device);
  ~ComputeContext() override;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return Lookup(riid, ppv); }
  // Every outside reference to the context is one to its device too, as on Windows; the device holds
  // the context's own reference and drops it in its destructor.
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP_(void) GetDevice(ID3D11Device** device) override;

  STDMETHODIMP_(void) CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override {
    Storage* to = StorageOf(dst);
    Storage* from = StorageOf(src);
    // Same kind and size only, and never onto itself, as Direct3D requires.
    if (!to || !from || to == from || to->is_texture != from->is_texture ||
        to->bytes.size() != from->bytes.size())
      return;
    std::memcpy(to->bytes.data(), from->bytes.data(), to->bytes.size());
  }
  // Every map type other than READ counts as a write. For example, mapping a resource created with
  // read access only, using WRITE, answers E_INVALIDARG. WRITE_DISCARD also needs dynamic usage.
  STDMETHODIMP Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT,
                   D3D11_MAPPED_SUBRESOURCE* mapped) override {
    Storage* s = StorageOf(resource);
    if (!s || subresource != 0 || !mapped || s->mapped) return E_INVALIDARG;
    const bool read = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
    const bool write = type != D3D11_MAP_READ;
    if ((read && !(s->cpu_access & D3D11_CPU_ACCESS_READ)) ||
        (write && !(s->cpu_access & D3D11_CPU_ACCESS_WRITE)))
      return E_INVALIDARG;
    if (type == D3D11_MAP_WRITE_DISCARD && s->usage != D3D11_USAGE_DYNAMIC) return E_INVALIDARG;
    // Map calls share the creation fault counter, so a planned failure index counts Map calls as
    // well as creation calls.
    if (HRESULT hr = MapFault(); FAILED(hr)) return hr;
    s->mapped = true;
    // The pitch is tight: width * 4 for a texture and the byte width for a buffer. The depth pitch
    // is pitch * height, where a buffer's height is 1.
    const UINT pitch = s->is_texture ? s->width * 4 : s->width;
    *mapped = {s->bytes.data(), pitch, pitch * s->height};
    return S_OK;
  }
  STDMETHODIMP_(void) Unmap(ID3D11Resource* resource, UINT) override {
    if (Storage* s = StorageOf(resource)) s->mapped = false;
  }

  // Dropping the bound references lets those children go, which in turn releases their hold on the
  // device's internal count.
  STDMETHODIMP_(void) ClearState() override {
    shader_.Reset();
    for (unsigned i = 0; i < kSlots; ++i) {
      srv_[i].Reset();
      uav_[i].Reset();
      cb_[i].Reset();
      samplers_[i].Reset();
    }
  }
  // The static_cast assumes the shader came from this library's device.
  STDMETHODIMP_(void) CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, UINT) override {
    shader_ = static_cast<ComputeShader*>(shader);
  }
  // A null array clears the slots, and slots at or past kSlots are ignored. The same rules hold
  // for the three setters that follow.
  STDMETHODIMP_(void)
  CSSetShaderResources(UINT start, UINT n, ID3D11ShaderResourceView* const* views) override {
    for (UINT i = 0; i < n && start + i < kSlots; ++i)
      srv_[start + i] = views ? static_cast<ShaderResourceView*>(views[i]) : nullptr;
  }
  STDMETHODIMP_(void)
  CSSetUnorderedAccessViews(UINT start, UINT n, ID3D11UnorderedAccessView* const* views,
                            const UINT*) override {
    for (UINT i = 0; i < n && start + i < kSlots; ++i)
      uav_[start + i] = views ? static_cast<UnorderedAccessView*>(views[i]) : nullptr;
  }
  STDMETHODIMP_(void) CSSetConstantBuffers(UINT start, UINT n, ID3D11Buffer* const* buffers) override {
    for (UINT i = 0; i < n && start + i < kSlots; ++i)
      cb_[start + i] = buffers ? static_cast<Buffer*>(buffers[i]) : nullptr;
  }
  STDMETHODIMP_(void) CSSetSamplers(UINT start, UINT n, ID3D11SamplerState* const* samplers) override {
    for (UINT i = 0; i < n && start + i < kSlots; ++i)
      samplers_[start + i] = samplers ? static_cast<SamplerState*>(samplers[i]) : nullptr;
  }
  // Only resources with default usage are updated. For a buffer, the box's left-to-right byte
  // range is clipped to the buffer and filled from the start of `data`. For a texture, the box is
  // clipped to the texture and source rows are read row_pitch bytes apart.
  STDMETHODIMP_(void)
  UpdateSubresource(ID3D11Resource* dst, UINT subresource, const D3D11_BOX* box, const void* data,
                    UINT row_pitch, UINT) override {
    Storage* s = StorageOf(dst);
    if (!s || subresource != 0 || !data || s->usage != D3D11_USAGE_DEFAULT) return;
    if (!s->is_texture) {
      const size_t left = box ? box->left : 0;
      const size_t right = box ? std::min<size_t>(box->right, s->bytes.size()) : s->bytes.size();
      if (left < right) std::memcpy(s->bytes.data() + left, data, right - left);
      return;
    }
    const UINT x0 = box ? box->left : 0, y0 = box ? box->top : 0;
    const UINT x1 = box ? std::min(box->right, s->width) : s->width;
    const UINT y1 = box ? std::min(box->bottom, s->height) : s->height;
    for (UINT y = y0; y < y1 && x0 < x1; ++y)
      std::memcpy(s->bytes.data() + (static_cast<size_t>(y) * s->width + x0) * 4,
                  static_cast<const uint8_t*>(data) + static_cast<size_t>(y - y0) * row_pitch,
                  static_cast<size_t>(x1 - x0) * 4);
  }
  STDMETHODIMP_(void) Dispatch(UINT gx, UINT gy, UINT gz) override;

 private:
  HRESULT Lookup(REFIID riid, void** ppv) {
    return FindInterface({{&IID_IUnknown, static_cast<ID3D11ComputeContext*>(this)},
                          {&IID_ID3D11DeviceChild, static_cast<ID3D11ComputeContext*>(this)},
                          {&IID_ID3D11DeviceContext, static_cast<ID3D11ComputeContext*>(this)},
                          {&IID_ID3D11ComputeContext, static_cast<ID3D11ComputeContext*>(this)}},
                         riid, ppv);
  }
  static HRESULT MapFault() { return compute::CreationFault(); }

  // A raw pointer: the device holds the context's own reference and drops it in its destructor, so
  // the context never outlives its device.
  ComputeDevice* device_;
  com::ComPtr<ComputeShader> shader_;
  com::ComPtr<ShaderResourceView> srv_[kSlots];
  com::ComPtr<UnorderedAccessView> uav_[kSlots];
  com::ComPtr<Buffer> cb_[kSlots];
  com::ComPtr<SamplerState> samplers_[kSlots];
};

class ComputeDevice final : public ID3D11ComputeDevice, public RefCount {
 public:
  ComputeDevice() = default;
  // Uses ReleaseImpl rather than Release, so the device's counts are not touched again while it is
  // being destroyed.
  ~ComputeDevice() override {
    if (context_) context_->ReleaseImpl();
  }
  // Two counts: outside references, and the device children that still need the device. Bindings in
  // the immediate context hold children, so when the last outside reference goes the context's state
  // is cleared; the device goes once no child is left.
  STDMETHODIMP_(ULONG) AddRef() override {
    // public_ and internal_ both start at 1, and internal_ counts all outside references as one.
    // When outside references come back from zero, for example through a child's GetDevice, that
    // unit is added again. A trace: after creation public is 1 and internal is 1; creating a
    // texture makes internal 2; releasing the device makes public 0 and internal 1; releasing the
    // texture makes internal 0, and the device is deleted.
    if (public_++ == 0) AddInternal();
    return public_;
  }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --public_;
    if (left == 0) {
      // Without this step, shaders and views still bound in the context would keep the internal
      // count above zero for ever.
      if (context_) context_->ClearState();
      ReleaseInternal();
    }
    return left;
  }
  void AddInternal() { ++internal_; }
  void ReleaseInternal() {
    if (--internal_ == 0) delete this;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return FindInterface({{&IID_IUnknown, static_cast<ID3D11ComputeDevice*>(this)},
                          {&IID_ID3D11Device, static_cast<ID3D11ComputeDevice*>(this)},
                          {&IID_ID3D11ComputeDevice, static_cast<ID3D11ComputeDevice*>(this)}},
                         riid, ppv);
  }

  STDMETHODIMP CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                               ID3D11Texture2D** texture) override {
    if (!desc || !texture) return E_INVALIDARG;
    *texture = nullptr;
    // Accepts one format only, a single mip level and array slice, a single sample, and sides from
    // 1 to 16384 texels.
    if (desc->Format != DXGI_FORMAT_R8G8B8A8_UNORM || desc->Width == 0 || desc->Height == 0 ||
        desc->Width > 16384 || desc->Height > 16384 || desc->MipLevels > 1 || desc->ArraySize != 1 ||
        desc->SampleDesc.Count != 1)
      return E_INVALIDARG;
    if (desc->Usage == D3D11_USAGE_STAGING && desc->BindFlags != 0) return E_INVALIDARG;
    // The fault counter is reached only after validation, so invalid descriptions do not use up
    // the planned failure. The other Create methods follow the same order.
    if (HRESULT hr = compute::CreationFault(); FAILED(hr)) return hr;
    auto* t = new Texture2D(this, *desc);
    // The initial rows are read SysMemPitch bytes apart and stored packed.
    if (initial && initial->pSysMem)
      for (UINT y = 0; y < desc->Height; ++y)
        std::memcpy(
            t->bytes.data() + static_cast<size_t>(y) * desc->Width * 4,
            static_cast<const uint8_t*>(initial->pSysMem) + static_cast<size_t>(y) * initial->SysMemPitch,
            static_cast<size_t>(desc->Width) * 4);
    *texture = t;
    return S_OK;
  }
  STDMETHODIMP_(D3D_FEATURE_LEVEL) GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }
  STDMETHODIMP_(void) GetImmediateContext(ID3D11DeviceContext** context) override {
    if (!context) return;
    ID3D11ComputeContext* c = nullptr;
    GetImmediateComputeContext(&c);
    *context = c;
  }
  STDMETHODIMP_(void) GetImmediateComputeContext(ID3D11ComputeContext** context) override {
    if (!context) return;
    // Created on first request with a count of 1, which is the device's own reference. The AddRef
    // that follows adds an outside reference, and that also raises the device's public count.
    if (!context_) context_ = new ComputeContext(this);
    context_->AddRef();
    *context = context_;
  }

  STDMETHODIMP CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                            ID3D11Buffer** buffer) override {
    if (!desc || !buffer) return E_INVALIDARG;
    *buffer = nullptr;
    if (desc->ByteWidth == 0) return E_INVALIDARG;
    // Constant buffers must be a multiple of 16 bytes, and buffers that allow raw views a multiple
    // of 4 bytes.
    if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16 != 0) return E_INVALIDARG;
    if (desc->Usage == D3D11_USAGE_STAGING && desc->BindFlags != 0) return E_INVALIDARG;
    if (desc->Usage == D3D11_USAGE_DYNAMIC && (desc->BindFlags & D3D11_BIND_UNORDERED_ACCESS))
      return E_INVALIDARG;
    if ((desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS) && desc->ByteWidth % 4 != 0)
      return E_INVALIDARG;
    if (HRESULT hr = compute::CreationFault(); FAILED(hr)) return hr;
    auto* b = new Buffer(this, *desc);
    // The initial data must supply all ByteWidth bytes.
    if (initial && initial->pSysMem) std::memcpy(b->bytes.data(), initial->pSysMem, desc->ByteWidth);
    *buffer = b;
    return S_OK;
  }
  STDMETHODIMP CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                        ID3D11ShaderResourceView** view) override {
    if (!view) return E_INVALIDARG;
    *view = nullptr;
    Storage* s = StorageOf(resource);
    if (!s || !desc || !(s->bind & D3D11_BIND_SHADER_RESOURCE)) return E_INVALIDARG;
    size_t first = 0, count = 0;
    if (s->is_texture) {
      if (desc->ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D || desc->Format != DXGI_FORMAT_R8G8B8A8_UNORM)
        return E_INVALIDARG;
    } else {
      if (desc->ViewDimension != D3D11_SRV_DIMENSION_BUFFEREX || desc->Format != DXGI_FORMAT_R32_TYPELESS ||
          !(desc->BufferEx.Flags & D3D11_BUFFEREX_SRV_FLAG_RAW))
        return E_INVALIDARG;
      // Raw elements are 4 bytes each. For example, FirstElement 2 and NumElements 3 cover bytes 8
      // to 19, which must lie inside the buffer.
      first = static_cast<size_t>(desc->BufferEx.FirstElement) * 4;
      count = static_cast<size_t>(desc->BufferEx.NumElements) * 4;
      if (count == 0 || first + count > s->bytes.size()) return E_INVALIDARG;
    }
    if (HRESULT hr = compute::CreationFault(); FAILED(hr)) return hr;
    *view = new ShaderResourceView(this, resource, *desc, first, count);
    return S_OK;
  }
  STDMETHODIMP CreateUnorderedAccessView(ID3D11Resource* resource,
                                         const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                         ID3D11UnorderedAccessView** view) override {
    if (!view) return E_INVALIDARG;
    *view = nullptr;
    Storage* s = StorageOf(resource);
    if (!s || !desc || !(s->bind & D3D11_BIND_UNORDERED_ACCESS)) return E_INVALIDARG;
    size_t first = 0, count = 0;
    if (s->is_texture) {
      if (desc->ViewDimension != D3D11_UAV_DIMENSION_TEXTURE2D ||
          desc->Format != DXGI_FORMAT_R8G8B8A8_UNORM || desc->Texture2D.MipSlice != 0)
        return E_INVALIDARG;
    } else {
      if (desc->ViewDimension != D3D11_UAV_DIMENSION_BUFFER || desc->Format != DXGI_FORMAT_R32_TYPELESS ||
          !(desc->Buffer.Flags & D3D11_BUFFER_UAV_FLAG_RAW))
        return E_INVALIDARG;
      first = static_cast<size_t>(desc->Buffer.FirstElement) * 4;
      count = static_cast<size_t>(desc->Buffer.NumElements) * 4;
      if (count == 0 || first + count > s->bytes.size()) return E_INVALIDARG;
    }
    if (HRESULT hr = compute::CreationFault(); FAILED(hr)) return hr;
    *view = new UnorderedAccessView(this, resource, *desc, first, count);
    return S_OK;
  }
  STDMETHODIMP CreateComputeShader(const void* code, SIZE_T length, ID3D11ClassLinkage*,
                                   ID3D11ComputeShader** shader) override {
    if (!shader) return E_INVALIDARG;
    *shader = nullptr;
    if (!code || length <= 4 || std::memcmp(code, compute::kMagic, 4) != 0) return E_INVALIDARG;
    // The name is every byte after the four-byte prefix; an unregistered name answers
    // E_INVALIDARG.
    const std::string name(static_cast<const char*>(code) + 4, length - 4);
    kernel k{};
    {
      auto& r = compute::registry();
      std::lock_guard<std::mutex> guard(r.lock);
      auto it = r.kernels.find(name);
      if (it == r.kernels.end()) return E_INVALIDARG;
      k = it->second;
    }
    if (HRESULT hr = compute::CreationFault(); FAILED(hr)) return hr;
    *shader = new ComputeShader(this, k);
    return S_OK;
  }
  STDMETHODIMP CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** sampler) override {
    if (!desc || !sampler) return E_INVALIDARG;
    *sampler = nullptr;
    // Accepts only all-linear or all-point filtering.
    if (desc->Filter != D3D11_FILTER_MIN_MAG_MIP_LINEAR && desc->Filter != D3D11_FILTER_MIN_MAG_MIP_POINT)
      return E_INVALIDARG;
    if (HRESULT hr = compute::CreationFault(); FAILED(hr)) return hr;
    *sampler = new SamplerState(this, *desc);
    return S_OK;
  }

 private:
  ComputeContext* context_ = nullptr;
  std::atomic<ULONG> public_{1};
  std::atomic<ULONG> internal_{1};
};

template <class Interface>
Child<Interface>::Child(ComputeDevice* device) : device_(device) {
  device_->AddInternal();
}
template <class Interface>
Child<Interface>::~Child() {
  device_->ReleaseInternal();
}
template <class Interface>
void Child<Interface>::GetDevice(ID3D11Device** device) {
  if (!device) return;
  device_->AddRef();
  *device = device_;
}

ComputeContext::ComputeContext(ComputeDevice* device) : device_(device) {}

ComputeContext::~ComputeContext() = default;

ULONG ComputeContext::AddRef() {
  device_->AddRef();
  return AddRefImpl();
}

// device_->Release comes last because it may destroy the device and, through the device's
// destructor, this context; after that call only the local count is used.
ULONG ComputeContext::Release() {
  const ULONG left = ReleaseImpl();
  device_->Release();
  return left;
}

void ComputeContext::GetDevice(ID3D11Device** device) {
  if (!device) return;
  device_->AddRef();
  *device = device_;
}

// The threads of one Dispatch cut into items: bands of whole rows for kernels that run spans, runs of
// thread groups for kernels that run one thread at a time.
class DispatchJob final : public ComputeJob {
 public:
  // Takes the worker count including the caller. For a rows kernel with 8 threads and 240 rows,
  // band is max(4, ceil(240 / 32)) = 8, which gives 30 bands in each layer. For a run kernel with
  // 8 threads and 1000 groups, run is max(1, 1000 / 128) = 7, which gives 143 items.
  static DispatchJob Make(const kernel& k, const bindings& b, const UINT (&groups)[3], unsigned threads) {
    const uint64_t nx = groups[0], ny = groups[1], nz = groups[2];
    if (k.rows) {
      const uint64_t rows = ny * k.group_y, layers = nz * k.group_z;
      // A few bands a thread balance the load; bands of several rows keep a kernel's row state warm.
      const uint64_t band = std::max<uint64_t>(4, (rows + threads * 4 - 1) / (threads * 4));
      const uint64_t bands = (rows + band - 1) / band;
      return DispatchJob(k, b, groups, bands * layers, band, bands);
    }
    const uint64_t total = nx * ny * nz;
    // Groups are handed out in runs, so that small groups do not make the counter the bottleneck.
    const uint64_t run = std::max<uint64_t>(1, total / (static_cast<uint64_t>(threads) * 16));
    return DispatchJob(k, b, groups, (total + run - 1) / run, run, 0);
  }
  void RunItem(uint64_t item) override {
    const uint64_t nx = groups_[0], ny = groups_[1], nz = groups_[2];
    if (k_.rows) {
      const uint64_t rows = ny * k_.group_y;
      // The item picks a layer and a band within it. For example, with 30 bands of 8 rows, item 31
      // covers layer 1 and rows 8 to 15, and the last band is cut off at `rows`.
      const uint64_t z = item / bands_, first = (item % bands_) * step_;
      const compute::thread_span span{0, static_cast<uint32_t>(nx * k_.group_x), static_cast<uint32_t>(first),
                                      static_cast<uint32_t>(std::min(rows, first + step_)),
                                      static_cast<uint32_t>(z)};
      k_.rows(b_, span);
      return;
    }
    const uint64_t total = nx * ny * nz;
    const uint64_t first = item * step_, last = std::min(total, first + step_);
    // Groups are numbered with x varying fastest. For example, with nx 4 and ny 3, group 17 is at
    // (1, 1, 1).
    for (uint64_t g = first; g < last; ++g) {
      const uint32_t gx = static_cast<uint32_t>(g % nx);
      const uint32_t gy = static_cast<uint32_t>((g / nx) % ny);
      const uint32_t gz = static_cast<uint32_t>(g / (nx * ny));
      for (uint32_t z = 0; z < k_.group_z; ++z)
        for (uint32_t y = 0; y < k_.group_y; ++y)
          for (uint32_t x = 0; x < k_.group_x; ++x)
            k_.run(b_, gx * k_.group_x + x, gy * k_.group_y + y, gz * k_.group_z + z);
    }
  }

 private:
  DispatchJob(const kernel& k, const bindings& b, const UINT (&groups)[3], uint64_t items, uint64_t step,
              uint64_t bands)
      : ComputeJob(items),
        k_(k),
        b_(b),
        groups_{groups[0], groups[1], groups[2]},
        step_(step),
        bands_(bands) {}
  const kernel k_;
  // A reference to the bindings on Dispatch's stack; it stays valid because pool.Run returns only
  // after every item has run.
  const bindings& b_;
  const UINT groups_[3];
  const uint64_t step_;   // rows of a band, or groups of a run
  const uint64_t bands_;  // bands of one layer
};

// Does nothing when no shader is set, any group count is zero, or the kernel has neither entry
// point.
void ComputeContext::Dispatch(UINT gx, UINT gy, UINT gz) {
  if (!shader_ || gx == 0 || gy == 0 || gz == 0) return;
  const kernel k = shader_->code();
  if (!k.rows && !k.run) return;
  // A snapshot of the bound slots, taken at the moment of dispatch.
  bindings b{};
  for (unsigned i = 0; i < kSlots; ++i) {
    if (srv_[i]) srv_[i]->Describe(&b.srv_texture[i], &b.srv_raw[i]);
    if (uav_[i]) uav_[i]->Describe(&b.uav_texture[i], &b.uav_raw[i]);
    if (cb_[i]) b.constants[i] = {cb_[i]->bytes.data(), cb_[i]->bytes.size()};
    if (samplers_[i]) b.samplers[i] = samplers_[i]->binding();
  }
  if (k.prepare) {
    std::vector<uint64_t>& scratch = shader_->scratch();
    // Calls prepare until the space it needs fits. For example, with empty scratch the capacity is
    // 0; a need of 20 bytes resizes scratch to 3 words and calls prepare again. The scratch stays
    // on the shader, so later dispatches reuse its capacity.
    for (;;) {
      const size_t capacity = scratch.size() * sizeof(uint64_t);
      const size_t need = k.prepare(b, scratch.data(), capacity);
      if (need <= capacity) break;
      scratch.resize((need + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    }
    b.prepared = scratch.data();
    // Lets the kernel's prepare step settle the whole dispatch, so that no thread groups run.
    if (k.finished && k.finished(b.prepared)) return;
  }
  const UINT groups[3] = {gx, gy, gz};
  ComputePool& pool = ComputePool::Get();
  DispatchJob job = DispatchJob::Make(k, b, groups, pool.threads() + 1);
  pool.Run(job);
}

}  // namespace
}  // namespace dxgi::detail

// The adapter and software module must be null, and the SDK version must match. A feature level
// list must include a level at or below 11_0; for example, {12_0, 11_0} is accepted and {12_1}
// alone is refused. The reported level is always 11_0.
HRESULT D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software,
                          UINT /*Flags*/, const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels,
                          UINT SDKVersion, ID3D11ComputeDevice** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                          ID3D11ComputeContext** ppImmediateContext) {
  if (ppDevice) *ppDevice = nullptr;
  if (ppImmediateContext) *ppImmediateContext = nullptr;
  if (pAdapter || Software || SDKVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
  if (DriverType != D3D_DRIVER_TYPE_HARDWARE && DriverType != D3D_DRIVER_TYPE_WARP &&
      DriverType != D3D_DRIVER_TYPE_REFERENCE)
    return E_INVALIDARG;
  if (pFeatureLevels && FeatureLevels) {
    bool any = false;
    for (UINT i = 0; i < FeatureLevels; ++i) any = any || pFeatureLevels[i] <= D3D_FEATURE_LEVEL_11_0;
    if (!any) return E_INVALIDARG;
  }
  {
    auto& f = dxgi::compute::faults();
    std::lock_guard<std::mutex> guard(f.lock);
    auto it = f.driver.find(DriverType);
    if (it != f.driver.end() && it->second != S_OK) return it->second;
  }
  if (pFeatureLevel) *pFeatureLevel = D3D_FEATURE_LEVEL_11_0;
  auto* device = new dxgi::detail::ComputeDevice();
  if (ppImmediateContext) device->GetImmediateComputeContext(ppImmediateContext);
  // When only the context is asked for, releasing the device here leaves the context's outside
  // reference as the only thing holding it. When neither is asked for, the public count falls to 0
  // and the device is deleted.
  if (ppDevice)
    *ppDevice = device;
  else
    device->Release();
  return S_OK;
}

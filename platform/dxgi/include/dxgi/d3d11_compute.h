// Direct3D 11 compute on CPU threads: buffers, views, samplers, compute shaders and Dispatch.
// A compute shader's "bytecode" is a blob naming a C++ kernel that its library registered first
// (dxgi::compute::RegisterKernel / ShaderBytecode); CreateComputeShader finds the kernel by that name.
// The compute device is made by the D3D11CreateDevice overload taking an ID3D11ComputeDevice**, and is
// an ID3D11Device too (its textures are R8G8B8A8_UNORM and can be shader resources and UAVs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dxgi/d3d11_interfaces.h"

DEFINE_GUID(IID_ID3D11Buffer, 0x48570b85, 0xd1ee, 0x4fcd, 0xa2, 0x50, 0xeb, 0x35, 0x07, 0x22, 0xb0, 0x37);
DEFINE_GUID(IID_ID3D11View, 0x839d1216, 0xbb2e, 0x412b, 0xb7, 0xf4, 0xa9, 0xdb, 0xeb, 0xe0, 0x8e, 0xd1);
DEFINE_GUID(IID_ID3D11ShaderResourceView, 0xb0e06fe0, 0x8192, 0x4e1a, 0xb1, 0xca, 0x36, 0xd7, 0x41, 0x47,
            0x10, 0xb2);
DEFINE_GUID(IID_ID3D11UnorderedAccessView, 0x28acf509, 0x7f5c, 0x48f6, 0x86, 0x11, 0xf3, 0x16, 0x01, 0x0a,
            0x63, 0x80);
DEFINE_GUID(IID_ID3D11ComputeShader, 0x4f5b196e, 0xc2bd, 0x495e, 0xbd, 0x01, 0x1f, 0xde, 0xd3, 0x8e, 0x49,
            0x69);
DEFINE_GUID(IID_ID3D11SamplerState, 0xda6fea51, 0x564c, 0x4487, 0x98, 0x10, 0xf0, 0xd0, 0xf9, 0xb4, 0xe3,
            0xa5);
// Our own IIDs: these two interfaces have no Windows counterpart of their own.
DEFINE_GUID(IID_ID3D11ComputeDevice, 0x6a1c5f0e, 0x3b2d, 0x4c8e, 0x9f, 0x10, 0x2b, 0x7a, 0x41, 0xd5, 0x0c,
            0x01);
DEFINE_GUID(IID_ID3D11ComputeContext, 0x6a1c5f0e, 0x3b2d, 0x4c8e, 0x9f, 0x10, 0x2b, 0x7a, 0x41, 0xd5, 0x0c,
            0x02);

inline constexpr D3D_FEATURE_LEVEL D3D_FEATURE_LEVEL_9_2 = static_cast<D3D_FEATURE_LEVEL>(0x9200);
inline constexpr D3D_FEATURE_LEVEL D3D_FEATURE_LEVEL_9_3 = static_cast<D3D_FEATURE_LEVEL>(0x9300);
inline constexpr D3D_FEATURE_LEVEL D3D_FEATURE_LEVEL_11_1 = static_cast<D3D_FEATURE_LEVEL>(0xb100);

enum D3D11_BIND_FLAG : UINT {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
};

enum D3D11_RESOURCE_MISC_FLAG : UINT {
  D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS = 0x20,
  D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40,
};

inline constexpr DXGI_FORMAT DXGI_FORMAT_R32_TYPELESS = static_cast<DXGI_FORMAT>(39);

struct D3D11_BUFFER_DESC {
  UINT ByteWidth;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  UINT StructureByteStride;
};
static_assert(sizeof(D3D11_BUFFER_DESC) == 24);

enum D3D11_SRV_DIMENSION : UINT {
  D3D11_SRV_DIMENSION_UNKNOWN = 0,
  D3D11_SRV_DIMENSION_BUFFER = 1,
  D3D11_SRV_DIMENSION_TEXTURE2D = 4,
  D3D11_SRV_DIMENSION_BUFFEREX = 11,
};

enum D3D11_UAV_DIMENSION : UINT {
  D3D11_UAV_DIMENSION_UNKNOWN = 0,
  D3D11_UAV_DIMENSION_BUFFER = 1,
  D3D11_UAV_DIMENSION_TEXTURE2D = 4,
};

enum D3D11_BUFFEREX_SRV_FLAG : UINT { D3D11_BUFFEREX_SRV_FLAG_RAW = 0x1 };
enum D3D11_BUFFER_UAV_FLAG : UINT { D3D11_BUFFER_UAV_FLAG_RAW = 0x1 };

struct D3D11_TEX2D_SRV {
  UINT MostDetailedMip;
  UINT MipLevels;
};
struct D3D11_BUFFEREX_SRV {
  UINT FirstElement;
  UINT NumElements;
  UINT Flags;
};
struct D3D11_SHADER_RESOURCE_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_SRV_DIMENSION ViewDimension;
  union {
    D3D11_TEX2D_SRV Texture2D;
    D3D11_BUFFEREX_SRV BufferEx;
  };
};

struct D3D11_TEX2D_UAV {
  UINT MipSlice;
};
struct D3D11_BUFFER_UAV {
  UINT FirstElement;
  UINT NumElements;
  UINT Flags;
};
struct D3D11_UNORDERED_ACCESS_VIEW_DESC {
  DXGI_FORMAT Format;
  D3D11_UAV_DIMENSION ViewDimension;
  union {
    D3D11_BUFFER_UAV Buffer;
    D3D11_TEX2D_UAV Texture2D;
  };
};

enum D3D11_FILTER : UINT { D3D11_FILTER_MIN_MAG_MIP_POINT = 0, D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15 };
enum D3D11_TEXTURE_ADDRESS_MODE : UINT {
  D3D11_TEXTURE_ADDRESS_WRAP = 1,
  D3D11_TEXTURE_ADDRESS_CLAMP = 3,
};
enum D3D11_COMPARISON_FUNC : UINT { D3D11_COMPARISON_NEVER = 1 };

struct D3D11_SAMPLER_DESC {
  D3D11_FILTER Filter;
  D3D11_TEXTURE_ADDRESS_MODE AddressU;
  D3D11_TEXTURE_ADDRESS_MODE AddressV;
  D3D11_TEXTURE_ADDRESS_MODE AddressW;
  FLOAT MipLODBias;
  UINT MaxAnisotropy;
  D3D11_COMPARISON_FUNC ComparisonFunc;
  FLOAT BorderColor[4];
  FLOAT MinLOD;
  FLOAT MaxLOD;
};
static_assert(sizeof(D3D11_SAMPLER_DESC) == 52);

struct D3D11_BOX {
  UINT left, top, front, right, bottom, back;
};

struct ID3D11Buffer : ID3D11Resource {
  STDMETHOD_(void, GetDesc)(D3D11_BUFFER_DESC* pDesc) PURE;

 protected:
  ~ID3D11Buffer() = default;
};
COM_DECLARE_IID(ID3D11Buffer, IID_ID3D11Buffer);

struct ID3D11View : ID3D11DeviceChild {
  STDMETHOD_(void, GetResource)(ID3D11Resource** ppResource) PURE;

 protected:
  ~ID3D11View() = default;
};
COM_DECLARE_IID(ID3D11View, IID_ID3D11View);

struct ID3D11ShaderResourceView : ID3D11View {
  STDMETHOD_(void, GetDesc)(D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc) PURE;

 protected:
  ~ID3D11ShaderResourceView() = default;
};
COM_DECLARE_IID(ID3D11ShaderResourceView, IID_ID3D11ShaderResourceView);

struct ID3D11UnorderedAccessView : ID3D11View {
  STDMETHOD_(void, GetDesc)(D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc) PURE;

 protected:
  ~ID3D11UnorderedAccessView() = default;
};
COM_DECLARE_IID(ID3D11UnorderedAccessView, IID_ID3D11UnorderedAccessView);

struct ID3D11ComputeShader : ID3D11DeviceChild {
 protected:
  ~ID3D11ComputeShader() = default;
};
COM_DECLARE_IID(ID3D11ComputeShader, IID_ID3D11ComputeShader);

struct ID3D11SamplerState : ID3D11DeviceChild {
  STDMETHOD_(void, GetDesc)(D3D11_SAMPLER_DESC* pDesc) PURE;

 protected:
  ~ID3D11SamplerState() = default;
};
COM_DECLARE_IID(ID3D11SamplerState, IID_ID3D11SamplerState);

struct ID3D11ClassLinkage;
struct ID3D11ClassInstance;

// The immediate context of a compute device: the compute stage's bindings, Dispatch, buffer maps and
// copies. Dispatch returns when every thread group has run, so a following Map never waits.
struct ID3D11ComputeContext : ID3D11DeviceContext {
  STDMETHOD_(void, ClearState)() PURE;
  STDMETHOD_(void, CSSetShader)
  (ID3D11ComputeShader* pComputeShader, ID3D11ClassInstance* const* ppClassInstances,
   UINT NumClassInstances) PURE;
  STDMETHOD_(void, CSSetShaderResources)
  (UINT StartSlot, UINT NumViews, ID3D11ShaderResourceView* const* ppShaderResourceViews) PURE;
  STDMETHOD_(void, CSSetUnorderedAccessViews)
  (UINT StartSlot, UINT NumUAVs, ID3D11UnorderedAccessView* const* ppUnorderedAccessViews,
   const UINT* pUAVInitialCounts) PURE;
  STDMETHOD_(void, CSSetConstantBuffers)
  (UINT StartSlot, UINT NumBuffers, ID3D11Buffer* const* ppConstantBuffers) PURE;
  STDMETHOD_(void, CSSetSamplers)
  (UINT StartSlot, UINT NumSamplers, ID3D11SamplerState* const* ppSamplers) PURE;
  STDMETHOD_(void, Dispatch)(UINT ThreadGroupCountX, UINT ThreadGroupCountY, UINT ThreadGroupCountZ) PURE;
  STDMETHOD_(void, UpdateSubresource)
  (ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox, const void* pSrcData,
   UINT SrcRowPitch, UINT SrcDepthPitch) PURE;

 protected:
  ~ID3D11ComputeContext() = default;
};
COM_DECLARE_IID(ID3D11ComputeContext, IID_ID3D11ComputeContext);

struct ID3D11ComputeDevice : ID3D11Device {
  STDMETHOD(CreateBuffer)
  (const D3D11_BUFFER_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData, ID3D11Buffer** ppBuffer) PURE;
  STDMETHOD(CreateShaderResourceView)
  (ID3D11Resource* pResource, const D3D11_SHADER_RESOURCE_VIEW_DESC* pDesc,
   ID3D11ShaderResourceView** ppSRView) PURE;
  STDMETHOD(CreateUnorderedAccessView)
  (ID3D11Resource* pResource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* pDesc,
   ID3D11UnorderedAccessView** ppUAView) PURE;
  STDMETHOD(CreateComputeShader)
  (const void* pShaderBytecode, SIZE_T BytecodeLength, ID3D11ClassLinkage* pClassLinkage,
   ID3D11ComputeShader** ppComputeShader) PURE;
  STDMETHOD(CreateSamplerState)
  (const D3D11_SAMPLER_DESC* pSamplerDesc, ID3D11SamplerState** ppSamplerState) PURE;
  // The immediate context as the compute interface (one per device, as on Windows).
  STDMETHOD_(void, GetImmediateComputeContext)(ID3D11ComputeContext** ppImmediateContext) PURE;

 protected:
  ~ID3D11ComputeDevice() = default;
};
COM_DECLARE_IID(ID3D11ComputeDevice, IID_ID3D11ComputeDevice);

// Makes a compute device. Without an adapter the driver types HARDWARE, WARP and REFERENCE are
// accepted (all run on the CPU); any other or an adapter gives E_INVALIDARG.
HRESULT D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT Flags,
                          const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                          ID3D11ComputeDevice** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                          ID3D11ComputeContext** ppImmediateContext);

namespace dxgi::compute {

struct float4 {
  float x, y, z, w;
};

// What a kernel sees of the resources bound when Dispatch was called. Texels are R8G8B8A8_UNORM,
// rows packed (pitch = width × 4). Reads out of range give zero and writes out of range are dropped,
// as on a GPU.
struct texture_binding {
  uint8_t* texels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};
struct raw_binding {
  uint8_t* bytes = nullptr;
  size_t size = 0;
};
struct sampler_binding {
  bool linear = false;
  bool wrap = false;
};

inline constexpr unsigned kSlots = 8;

struct bindings {
  texture_binding srv_texture[kSlots];
  raw_binding srv_raw[kSlots];
  texture_binding uav_texture[kSlots];
  raw_binding uav_raw[kSlots];
  raw_binding constants[kSlots];
  sampler_binding samplers[kSlots];

  // SampleLevel(sampler, uv, 0) of the texture at SRV slot t.
  float4 sample(unsigned t, unsigned s, float u, float v) const;
  float4 load(unsigned t, int x, int y) const;
  uint32_t load_raw(unsigned t, size_t byte_offset) const;
  // UNORM store: each channel is clamped to [0, 1] and rounded to the nearest byte.
  void store(unsigned u, uint32_t x, uint32_t y, float4 value) const;
  void store_raw(unsigned u, size_t byte_offset, uint32_t word) const;
  const float* constant_floats(unsigned b) const {
    return reinterpret_cast<const float*>(constants[b].bytes);
  }
  // What the kernel's prepare step computed for this dispatch (null without one).
  const void* prepared = nullptr;
};

// The dispatch threads x0 <= x < x1 of rows y0 <= y < y1 in layer z.
struct thread_span {
  uint32_t x0, x1, y0, y1, z;
};

// A kernel runs once per thread of each thread group; (x, y, z) is the dispatch thread id.
struct kernel {
  const char* name;
  uint32_t group_x, group_y, group_z;
  void (*run)(const bindings& b, uint32_t x, uint32_t y, uint32_t z);
  // Optional: the threads of a whole span of rows in one call, so that a kernel keeps its state in
  // registers, loads and stores inline (<dxgi/d3d11_compute_inline.h>) and lets the compiler vectorise
  // along the row. When set it is used instead of run, which may then be null. Spans never share a row.
  void (*rows)(const bindings& b, const thread_span& span) = nullptr;
  // Optional: runs once per Dispatch before any thread, for what every thread would otherwise compute
  // alike (tap positions, per-channel tables). It writes into scratch memory that the shader object
  // keeps from one of its dispatches to the next (so what did not change since may be kept) and returns
  // the bytes it needs; asked for more than it was given, the context grows the scratch, keeping its
  // contents, and calls it again. Threads find the result in bindings::prepared; as spans never share
  // a row, a span may also fill the prepared memory's parts that belong to its own rows.
  size_t (*prepare)(const bindings& b, void* scratch, size_t capacity) = nullptr;
  // Optional, with prepare: whether the prepare step has itself run every thread of this dispatch (work
  // bound by memory that the dispatching thread does best while the bytes it just wrote are in its
  // cache); the dispatch then ends there, waking no other thread.
  bool (*finished)(const void* prepared) = nullptr;
};

// Registers (or replaces) a kernel under its name; the name must stay valid while registered.
void RegisterKernel(const kernel& k);
// The blob CreateComputeShader takes for a registered kernel's name.
std::vector<uint8_t> ShaderBytecode(const char* name);

// Fault injection for tests: the driver type fails device creation with hr (S_OK: works again), and
// the call number `after` (0-based, counting every Create* and Map of every compute device from this
// call on) fails with hr.
void SimulateDriverFailure(D3D_DRIVER_TYPE type, HRESULT hr);
void SimulateCreationFailure(int after, HRESULT hr);
void ClearSimulatedFailures();

}  // namespace dxgi::compute

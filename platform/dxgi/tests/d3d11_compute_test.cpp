// Compute devices: resources and views, maps, kernels found by name, Dispatch over every thread and
// the sampler's filtering.
#include <com/com_ptr.h>
#include <d3d11.h>
#include <dxgi/display_backend.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using com::ComPtr;
using dxgi::compute::bindings;

// Writes its dispatch thread id into word (y × 64 + x) of raw UAV 0, to show which threads ran.
void mark_threads(const bindings& b, uint32_t x, uint32_t y, uint32_t) {
  // The word index is y × 64 + x, at 4 bytes per word. The high bit marks a written word, so
  // thread (0, 0) stores 0x80000000 and not 0, which is what unwritten words hold.
  b.store_raw(0, (static_cast<size_t>(y) * 64 + x) * 4, (y << 16) | x | 0x80000000u);
}

// Samples texture 0 at the uv given by constants (x, y) and stores it into texture UAV 0 at (0, 0).
void sample_once(const bindings& b, uint32_t, uint32_t, uint32_t) {
  // Floats 0 and 1 of constant buffer 0 are the u and v coordinates.
  const float* c = b.constant_floats(0);
  b.store(0, 0, 0, b.sample(0, 0, c[0], c[1]));
}

// The same marks a span at a time, each tagged with what the dispatch's prepare step left; the
// threads run are counted.
std::atomic<int> g_span_threads{0};
std::atomic<int> g_prepares{0};
// Returning more than capacity asks for a retry with that much scratch. Once there is room, it
// writes the tag into word 63 of the 256 bytes, which are 64 words, and counts one prepare.
size_t prepare_tag(const bindings&, void* scratch, size_t capacity) {
  // Asks for more than the context first has, to be called again with room.
  if (capacity < 256) return 256;
  ++g_prepares;
  static_cast<uint32_t*>(scratch)[63] = 0x4000u;
  return 256;
}
void mark_rows(const bindings& b, const dxgi::compute::thread_span& s) {
  // b.prepared is the scratch that the prepare step filled.
  const uint32_t tag = static_cast<const uint32_t*>(b.prepared)[63];
  // The span covers the half-open ranges [x0, x1) × [y0, y1).
  for (uint32_t y = s.y0; y < s.y1; ++y)
    for (uint32_t x = s.x0; x < s.x1; ++x) {
      b.store_raw(0, (static_cast<size_t>(y) * 64 + x) * 4, (y << 16) | x | tag);
      ++g_span_threads;
    }
}

// A prepare step that, when told to, marks the 20 × 80 threads itself and ends the dispatch.
std::atomic<bool> g_prepare_runs_all{false};
// When g_prepare_runs_all is set, it writes 1 into its scratch word and marks all 20 × 80 threads
// itself with tag 0x2000. prepared_all reads that word back.
size_t prepare_all(const bindings& b, void* scratch, size_t capacity) {
  if (capacity < sizeof(uint32_t)) return sizeof(uint32_t);
  ++g_prepares;
  const bool all = g_prepare_runs_all;
  *static_cast<uint32_t*>(scratch) = all ? 1 : 0;
  if (all)
    for (uint32_t y = 0; y < 80; ++y)
      for (uint32_t x = 0; x < 20; ++x)
        b.store_raw(0, (static_cast<size_t>(y) * 64 + x) * 4, (y << 16) | x | 0x2000u);
  return sizeof(uint32_t);
}
bool prepared_all(const void* prepared) {
  return *static_cast<const uint32_t*>(prepared) == 1;
}
// Tag 0x1000 tells threads run through spans apart from those the prepare step marked.
void mark_rows_untagged(const bindings& b, const dxgi::compute::thread_span& s) {
  for (uint32_t y = s.y0; y < s.y1; ++y)
    for (uint32_t x = s.x0; x < s.x1; ++x) {
      b.store_raw(0, (static_cast<size_t>(y) * 64 + x) * 4, (y << 16) | x | 0x1000u);
      ++g_span_threads;
    }
}

// Before each test, registers four kernels by name with 4 × 2 × 1 or 1 × 1 × 1 thread groups. The
// span kernels pass null for the per-thread function and give span and prepare hooks instead.
class ComputeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dxgi::compute::RegisterKernel({"test.mark", 4, 2, 1, mark_threads});
    dxgi::compute::RegisterKernel({"test.sample", 1, 1, 1, sample_once});
    dxgi::compute::RegisterKernel({"test.mark_rows", 4, 2, 1, nullptr, mark_rows, prepare_tag});
    dxgi::compute::RegisterKernel(
        {"test.prepare_all", 4, 2, 1, nullptr, mark_rows_untagged, prepare_all, prepared_all});
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                device.ReleaseAndGetAddressOf(), nullptr, context.ReleaseAndGetAddressOf()),
              S_OK);
  }
  // Faults are cleared first so none outlives its test. The live-object count of 0 then checks
  // that the test leaked no COM object.
  void TearDown() override {
    dxgi::compute::ClearSimulatedFailures();
    context.Reset();
    device.Reset();
    EXPECT_EQ(dxgi::LiveObjectCount(), 0);
  }

  ComPtr<ID3D11Buffer> MakeBuffer(UINT size, D3D11_USAGE usage, UINT bind, UINT cpu, UINT misc = 0) {
    // Every buffer made here carries a structure stride of 4 bytes.
    const D3D11_BUFFER_DESC desc{size, usage, bind, cpu, misc, 4};
    ComPtr<ID3D11Buffer> buffer;
    EXPECT_EQ(device->CreateBuffer(&desc, nullptr, buffer.ReleaseAndGetAddressOf()), S_OK);
    return buffer;
  }
  // Makes a raw view of words 32-bit words from element 0. Raw views take the typeless R32 format.
  ComPtr<ID3D11UnorderedAccessView> RawUav(ID3D11Buffer* buffer, UINT words) {
    D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
    d.Format = DXGI_FORMAT_R32_TYPELESS;
    d.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    d.Buffer = {0, words, D3D11_BUFFER_UAV_FLAG_RAW};
    ComPtr<ID3D11UnorderedAccessView> view;
    EXPECT_EQ(device->CreateUnorderedAccessView(buffer, &d, view.ReleaseAndGetAddressOf()), S_OK);
    return view;
  }
  // Kernels are found by name: ShaderBytecode turns the name into bytes that CreateComputeShader
  // accepts.
  ComPtr<ID3D11ComputeShader> Shader(const char* name) {
    const auto code = dxgi::compute::ShaderBytecode(name);
    ComPtr<ID3D11ComputeShader> shader;
    EXPECT_EQ(device->CreateComputeShader(code.data(), code.size(), nullptr, shader.ReleaseAndGetAddressOf()),
              S_OK);
    return shader;
  }
  // Default-usage buffers cannot be mapped for reading, so results go through a staging copy.
  std::vector<uint8_t> ReadBack(ID3D11Buffer* buffer, UINT size) {
    auto staging = MakeBuffer(size, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
    context->CopyResource(staging.Get(), buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(mapped.pData),
                               static_cast<const uint8_t*>(mapped.pData) + size);
    context->Unmap(staging.Get(), 0);
    return bytes;
  }

  ComPtr<ID3D11ComputeDevice> device;
  ComPtr<ID3D11ComputeContext> context;
};

// Each case arms a fault for one driver type. It checks the result, and that a device comes back
// only on success. It then clears the fault so it cannot carry into the next case.
TEST_F(ComputeTest, DeviceCreationAcceptsTheThreeDriverTypesAndHonoursSimulatedFailures) {
  struct Case {
    D3D_DRIVER_TYPE type;
    HRESULT fault;
    HRESULT expected;
  };
  // Hardware, WARP and reference succeed with no fault, and the null driver is invalid. An armed
  // fault comes back as the result.
  const Case cases[] = {
      {D3D_DRIVER_TYPE_HARDWARE, S_OK, S_OK},
      {D3D_DRIVER_TYPE_WARP, S_OK, S_OK},
      {D3D_DRIVER_TYPE_REFERENCE, S_OK, S_OK},
      {D3D_DRIVER_TYPE_NULL, S_OK, E_INVALIDARG},
      {D3D_DRIVER_TYPE_HARDWARE, DXGI_ERROR_UNSUPPORTED, DXGI_ERROR_UNSUPPORTED},
      {D3D_DRIVER_TYPE_WARP, E_OUTOFMEMORY, E_OUTOFMEMORY},
  };
  for (const auto& c : cases) {
    dxgi::compute::SimulateDriverFailure(c.type, c.fault);
    ComPtr<ID3D11ComputeDevice> d;
    D3D_FEATURE_LEVEL level{};
    // No context is wanted; the typed null pins the context type the call is made with.
    EXPECT_EQ(
        D3D11CreateDevice(nullptr, c.type, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                          d.ReleaseAndGetAddressOf(), &level, static_cast<ID3D11ComputeContext**>(nullptr)),
        c.expected)
        << c.type;
    EXPECT_EQ(d.Get() != nullptr, c.expected == S_OK);
    dxgi::compute::ClearSimulatedFailures();
  }
}

// DYNAMIC allows only write maps, one at a time. STAGING with read access allows only read maps of
// subresource 0. DEFAULT with no CPU access allows no maps.
TEST_F(ComputeTest, MapsFollowUsageAndCpuAccess) {
  auto dynamic = MakeBuffer(16, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE);
  auto staging = MakeBuffer(16, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  auto gpu = MakeBuffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0);
  D3D11_MAPPED_SUBRESOURCE m{};
  EXPECT_EQ(context->Map(dynamic.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  EXPECT_EQ(context->Map(dynamic.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), E_INVALIDARG) << "already mapped";
  context->Unmap(dynamic.Get(), 0);
  EXPECT_EQ(context->Map(dynamic.Get(), 0, D3D11_MAP_READ, 0, &m), E_INVALIDARG);
  EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), E_INVALIDARG);
  EXPECT_EQ(context->Map(gpu.Get(), 0, D3D11_MAP_READ, 0, &m), E_INVALIDARG);
  EXPECT_EQ(context->Map(staging.Get(), 1, D3D11_MAP_READ, 0, &m), E_INVALIDARG);
  // The first argument is how many operations pass before the fault. With 0, this map fails and
  // the next one succeeds, so the fault fires once.
  dxgi::compute::SimulateCreationFailure(0, E_OUTOFMEMORY);
  EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), E_OUTOFMEMORY);
  EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  context->Unmap(staging.Get(), 0);
}

TEST_F(ComputeTest, CreationRejectsWhatDirect3DRejects) {
  // Both a name with no registered kernel and bytes that are not kernel bytecode are refused.
  const auto unknown = dxgi::compute::ShaderBytecode("test.no-such-kernel");
  ComPtr<ID3D11ComputeShader> shader;
  EXPECT_EQ(
      device->CreateComputeShader(unknown.data(), unknown.size(), nullptr, shader.ReleaseAndGetAddressOf()),
      E_INVALIDARG);
  const uint8_t garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(device->CreateComputeShader(garbage, sizeof garbage, nullptr, shader.ReleaseAndGetAddressOf()),
            E_INVALIDARG);

  ComPtr<ID3D11Buffer> buffer;
  // Constant buffers must be a multiple of 16 bytes, so 20 fails. Staging buffers may not carry
  // bind flags.
  const D3D11_BUFFER_DESC odd_constants{20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  EXPECT_EQ(device->CreateBuffer(&odd_constants, nullptr, buffer.ReleaseAndGetAddressOf()), E_INVALIDARG);
  const D3D11_BUFFER_DESC bound_staging{
      16, D3D11_USAGE_STAGING, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ, 0, 0};
  EXPECT_EQ(device->CreateBuffer(&bound_staging, nullptr, buffer.ReleaseAndGetAddressOf()), E_INVALIDARG);

  auto gpu = MakeBuffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                        D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS);
  // 16 bytes are 4 words, so a 5-word raw view runs past the end.
  D3D11_UNORDERED_ACCESS_VIEW_DESC too_long{};
  too_long.Format = DXGI_FORMAT_R32_TYPELESS;
  too_long.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  too_long.Buffer = {0, 5, D3D11_BUFFER_UAV_FLAG_RAW};
  ComPtr<ID3D11UnorderedAccessView> uav;
  EXPECT_EQ(device->CreateUnorderedAccessView(gpu.Get(), &too_long, uav.ReleaseAndGetAddressOf()),
            E_INVALIDARG);
  // The buffer has no shader-resource bind flag, so it cannot have a shader-resource view.
  D3D11_SHADER_RESOURCE_VIEW_DESC not_bound{};
  not_bound.Format = DXGI_FORMAT_R32_TYPELESS;
  not_bound.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
  not_bound.BufferEx = {0, 4, D3D11_BUFFEREX_SRV_FLAG_RAW};
  ComPtr<ID3D11ShaderResourceView> srv;
  EXPECT_EQ(device->CreateShaderResourceView(gpu.Get(), &not_bound, srv.ReleaseAndGetAddressOf()),
            E_INVALIDARG);

  // With 1, MakeBuffer's creation passes and the next one fails, leaving the out-pointer null.
  dxgi::compute::SimulateCreationFailure(1, E_OUTOFMEMORY);
  EXPECT_TRUE(MakeBuffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0));
  const D3D11_BUFFER_DESC fine{16, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0, 0, 0};
  EXPECT_EQ(device->CreateBuffer(&fine, nullptr, buffer.ReleaseAndGetAddressOf()), E_OUTOFMEMORY);
  EXPECT_FALSE(buffer);
}

TEST_F(ComputeTest, DispatchRunsEveryThreadOfEveryGroupOnceAndDropsStoresOutOfRange) {
  // 5 × 3 groups of 4 × 2 threads cover 20 × 6 ids; the buffer holds 64 × 5 words, so row 5 is dropped.
  constexpr UINT kWords = 64 * 5;
  auto buffer = MakeBuffer(kWords * 4, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                           D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS);
  auto uav = RawUav(buffer.Get(), kWords);
  auto shader = Shader("test.mark");
  ID3D11UnorderedAccessView* views[] = {uav.Get()};
  context->CSSetUnorderedAccessViews(0, 1, views, nullptr);
  context->CSSetShader(shader.Get(), nullptr, 0);
  context->Dispatch(5, 3, 1);
  const auto bytes = ReadBack(buffer.Get(), kWords * 4);
  // Only rows 0 to 4 exist. In them, x 0 to 19 carry marks and x 20 to 63 keep zeros.
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint32_t word;
      std::memcpy(&word, bytes.data() + (y * 64 + x) * 4, 4);
      EXPECT_EQ(word, x < 20 ? ((y << 16) | x | 0x80000000u) : 0u) << x << "," << y;
    }
}

TEST_F(ComputeTest, SpanKernelsRunEveryThreadOnceAfterOnePrepareStep) {
  // 5 × 40 groups of 4 × 2 threads: 20 × 80 ids, in bands spread over the pool.
  constexpr UINT kWords = 64 * 80;
  auto buffer = MakeBuffer(kWords * 4, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                           D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS);
  auto uav = RawUav(buffer.Get(), kWords);
  auto shader = Shader("test.mark_rows");
  ID3D11UnorderedAccessView* views[] = {uav.Get()};
  context->CSSetUnorderedAccessViews(0, 1, views, nullptr);
  context->CSSetShader(shader.Get(), nullptr, 0);
  g_span_threads = 0;
  g_prepares = 0;
  // Each dispatch runs one prepare step and each of its 1,600 threads once, giving 3 prepares and
  // 4,800 threads.
  for (int i = 0; i < 3; ++i) context->Dispatch(5, 40, 1);
  EXPECT_EQ(g_prepares, 3);
  EXPECT_EQ(g_span_threads, 3 * 20 * 80);
  const auto bytes = ReadBack(buffer.Get(), kWords * 4);
  for (uint32_t y = 0; y < 80; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint32_t word;
      std::memcpy(&word, bytes.data() + (y * 64 + x) * 4, 4);
      // ASSERT stops at the first wrong word instead of reporting up to 5,120 failures.
      ASSERT_EQ(word, x < 20 ? ((y << 16) | x | 0x4000u) : 0u) << x << "," << y;
    }
}

TEST_F(ComputeTest, APrepareStepThatRanEveryThreadEndsTheDispatch) {
  constexpr UINT kWords = 64 * 80;
  auto buffer = MakeBuffer(kWords * 4, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0,
                           D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS);
  auto uav = RawUav(buffer.Get(), kWords);
  auto shader = Shader("test.prepare_all");
  ID3D11UnorderedAccessView* views[] = {uav.Get()};
  context->CSSetUnorderedAccessViews(0, 1, views, nullptr);
  context->CSSetShader(shader.Get(), nullptr, 0);
  // Told it has run them, the dispatch runs no span; otherwise every thread runs, as without the hook.
  const struct {
    bool prepare_runs_all;
    int span_threads;
    uint32_t tag;
  } cases[] = {{true, 0, 0x2000u}, {false, 20 * 80, 0x1000u}};
  for (const auto& c : cases) {
    g_prepare_runs_all = c.prepare_runs_all;
    g_span_threads = 0;
    g_prepares = 0;
    context->Dispatch(5, 40, 1);
    EXPECT_EQ(g_prepares, 1);
    EXPECT_EQ(g_span_threads, c.span_threads);
    const auto bytes = ReadBack(buffer.Get(), kWords * 4);
    for (uint32_t y = 0; y < 80; ++y)
      for (uint32_t x = 0; x < 20; ++x) {
        uint32_t word;
        std::memcpy(&word, bytes.data() + (y * 64 + x) * 4, 4);
        ASSERT_EQ(word, (y << 16) | x | c.tag) << x << "," << y;
      }
  }
}

TEST_F(ComputeTest, LinearClampSamplerFiltersBetweenTexelCentresAndClampsAtTheEdges) {
  // A 2 × 1 texture, red 0 then 200; the other channels 0 and alpha 255.
  const uint8_t texels[8] = {0, 0, 0, 255, 200, 0, 0, 255};
  // The texture is 2 × 1 with one mip and one slice, single-sampled, and bindable both as a source
  // and as a UAV target.
  const D3D11_TEXTURE2D_DESC desc{2,
                                  1,
                                  1,
                                  1,
                                  DXGI_FORMAT_R8G8B8A8_UNORM,
                                  {1, 0},
                                  D3D11_USAGE_DEFAULT,
                                  D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
                                  0,
                                  0};
  // The row pitch is 8 bytes: two texels of 4 bytes each.
  const D3D11_SUBRESOURCE_DATA init{texels, 8, 0};
  ComPtr<ID3D11Texture2D> source, target;
  ASSERT_EQ(device->CreateTexture2D(&desc, &init, source.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, target.ReleaseAndGetAddressOf()), S_OK);
  D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
  sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  sd.Texture2D = {0, 1};
  D3D11_UNORDERED_ACCESS_VIEW_DESC ud{};
  ud.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  ud.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
  ComPtr<ID3D11ShaderResourceView> srv;
  ComPtr<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(device->CreateShaderResourceView(source.Get(), &sd, srv.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(device->CreateUnorderedAccessView(target.Get(), &ud, uav.ReleaseAndGetAddressOf()), S_OK);
  D3D11_SAMPLER_DESC sampler_desc{};
  sampler_desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler_desc.AddressU = sampler_desc.AddressV = sampler_desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  ComPtr<ID3D11SamplerState> sampler;
  ASSERT_EQ(device->CreateSamplerState(&sampler_desc, sampler.ReleaseAndGetAddressOf()), S_OK);
  // 16 bytes, the smallest legal constant buffer, holding u, v and two unused floats.
  const D3D11_BUFFER_DESC cb_desc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  ComPtr<ID3D11Buffer> cb;
  ASSERT_EQ(device->CreateBuffer(&cb_desc, nullptr, cb.ReleaseAndGetAddressOf()), S_OK);
  auto shader = Shader("test.sample");

  struct Case {
    float u;
    uint8_t red;
  };
  // Texel centres at u = 0.25 and 0.75; halfway between them the mean; beyond them the edge texel.
  const Case cases[] = {{0.25f, 0}, {0.75f, 200}, {0.5f, 100}, {0.375f, 50},
                        {0.0f, 0},  {1.0f, 200},  {-3.0f, 0}};
  // u = 0.375 lies a quarter of the way from centre 0.25 to centre 0.75, so red is 0.25 × 200 =
  // 50. u = 0 and u = -3 clamp to the first texel, and u = 1 to the second.
  for (const auto& c : cases) {
    // v = 0.5 is the centre of the only row.
    const float constants[4] = {c.u, 0.5f, 0, 0};
    // With no box, the whole 16-byte buffer is replaced.
    context->UpdateSubresource(cb.Get(), 0, nullptr, constants, 0, 0);
    ID3D11ShaderResourceView* srvs[] = {srv.Get()};
    ID3D11UnorderedAccessView* uavs[] = {uav.Get()};
    ID3D11SamplerState* samplers[] = {sampler.Get()};
    ID3D11Buffer* cbs[] = {cb.Get()};
    context->CSSetShaderResources(0, 1, srvs);
    context->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
    context->CSSetSamplers(0, 1, samplers);
    context->CSSetConstantBuffers(0, 1, cbs);
    context->CSSetShader(shader.Get(), nullptr, 0);
    // A single thread, so the sample lands at texel (0, 0) of the target.
    context->Dispatch(1, 1, 1);

    // A fresh staging texture in each case reads the target back, since the target itself cannot
    // be mapped.
    const D3D11_TEXTURE2D_DESC staging_desc{
        2, 1, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
    ComPtr<ID3D11Texture2D> staging;
    ASSERT_EQ(device->CreateTexture2D(&staging_desc, nullptr, staging.ReleaseAndGetAddressOf()), S_OK);
    context->CopyResource(staging.Get(), target.Get());
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    const auto* px = static_cast<const uint8_t*>(m.pData);
    EXPECT_EQ(px[0], c.red) << c.u;
    EXPECT_EQ(px[3], 255) << c.u;
    context->Unmap(staging.Get(), 0);
  }
  // Unbinds the views, sampler, buffer and shader set above before TearDown releases the context
  // and device.
  context->ClearState();
}

// Once the test's own device reference is dropped, the context must still hand back a device. That
// device must also answer for the compute device interface.
TEST_F(ComputeTest, TheImmediateContextKeepsItsDeviceAlive) {
  ComPtr<ID3D11Device> from_context;
  // Drops the only device reference the test holds directly.
  device.Reset();
  context->GetDevice(from_context.ReleaseAndGetAddressOf());
  ASSERT_TRUE(from_context);
  ComPtr<ID3D11ComputeDevice> compute;
  EXPECT_EQ(
      from_context->QueryInterface(IID_ID3D11ComputeDevice, reinterpret_cast<void**>(compute.GetAddressOf())),
      S_OK);
}

}  // namespace

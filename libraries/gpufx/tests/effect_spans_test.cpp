// The fused point kernels fed a band of rows through their constant block, on a device of the test's
// own: exactly the band's output rows are written, as the whole frame's run gives them, and a band that
// its buffers do not hold is refused with nothing written and nothing read out of range. Invert runs
// its bands on the dispatching thread, greyscale on the pool's threads.
#include <com/com_ptr.h>
#include <d3d11.h>
#include <dxgi/display_backend.h>
#include <gpufx/directx_filters.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

using com::ComPtr;

// An 8-wide frame is exactly one 8-column group, and 12 rows need two 8-row groups, so the
// Dispatch in Run launches W / 8 = 1 by (12 + 7) / 8 = 2 groups and the second group reaches past
// the last row.
constexpr uint32_t W = 8, H = 12;
// Three bytes per pixel and no row padding, so row r starts at byte r × 24 in the frame and in
// both buffers.
constexpr size_t kStride = W * 3;

// Copied bit for bit into the constant block at float 8, so the field order and the float type are
// what the kernel receives. The cases use a row count of zero to mean "from the first row to the
// frame's last row".
struct Band {
  float out_first, out_rows, in_first, in_rows;
};

struct Case {
  const char* name;
  Band band;
  uint32_t in_buffer_rows, out_buffer_rows;  // what each buffer can hold
  bool written;                              // out_rows rows from out_first, else nothing
};

// The accepted bands read one input row above and one below their output rows, except at a frame
// edge: first_rows writes rows 0..2 from input rows 0..3, and last_rows writes rows 9..11 from
// input rows 8..11. Each refused band differs from an accepted one in one point: a missing row
// below, a buffer one row short, a first row at H, or a row that is fractional, negative or NaN.
const Case kCases[] = {
    {"middle_rows_with_their_neighbours", {4, 4, 3, 6}, 6, 4, true},
    {"first_rows", {0, 3, 0, 4}, 4, 3, true},
    {"last_rows", {9, 3, 8, 4}, 4, 3, true},
    {"zero_rows_are_the_whole_frame", {0, 0, 0, 0}, H, H, true},
    {"zero_rows_run_to_the_last_row", {6, 0, 5, 0}, H - 5, H - 6, true},
    {"input_without_the_row_below", {4, 4, 3, 5}, 5, 4, false},
    {"input_buffer_too_small", {4, 4, 3, 6}, 5, 4, false},
    {"output_buffer_too_small", {4, 4, 3, 6}, 6, 3, false},
    {"first_row_past_the_frame", {12, 1, 11, 1}, 1, 1, false},
    {"fractional_row", {4.5f, 4, 3, 6}, 6, 4, false},
    {"negative_row", {-1, 4, 0, 6}, 6, 4, false},
    {"not_a_number", {NAN, 4, 3, 6}, 6, 4, false},
};

// type is the filter_description type that runs the same effect over the whole frame, and it gives
// the reference output for the band.
struct Kernel {
  const char* name;
  uint32_t type;
};

// Types 6 and 7 are invert and greyscale. The name selects the compiled kernel, and its
// 12-character "gpufx.fused_" prefix is cut off in the test names.
const Kernel kKernels[] = {{"gpufx.fused_invert", 6}, {"gpufx.fused_greyscale", 7}};

// One instance for every Case and Kernel pair: 12 bands by 2 kernels.
class EffectSpansTest : public ::testing::TestWithParam<std::tuple<Case, Kernel>> {
 protected:
  void SetUp() override {
    // A context registers the library's kernels, which the device finds by name.
    handle_ = DirectXFilters_InitializeHandle(W, H, W, H);
    ASSERT_NE(handle_, nullptr);
    // Hardware driver, no creation flags and the default feature-level list. The feature level
    // obtained is not requested.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                device_.ReleaseAndGetAddressOf(), nullptr, context_.ReleaseAndGetAddressOf()),
              S_OK);
    // The bytecode is looked up by the kernel's full name, for example "gpufx.fused_invert".
    const auto code = dxgi::compute::ShaderBytecode(std::get<1>(GetParam()).name);
    ASSERT_EQ(
        device_->CreateComputeShader(code.data(), code.size(), nullptr, shader_.ReleaseAndGetAddressOf()),
        S_OK);
  }
  // The views and the device are released before the library context is shut down, and a nonzero
  // shutdown result fails the test.
  void TearDown() override {
    shader_.Reset();
    context_.Reset();
    device_.Reset();
    EXPECT_EQ(DirectXFilters_ShutdownHandle(handle_), 0);
  }

  // Runs the band over input rows in_first.. of frame (as many as the input buffer holds); the output
  // buffer's bytes, which start as 0xEE.
  std::vector<uint8_t> Run(const Case& c, const std::vector<uint8_t>& frame) {
    // An in_first that is negative, at or past H, or NaN (NaN fails both comparisons) copies from
    // row 0 instead, so the copy below always starts inside the frame.
    const uint32_t in_first =
        c.band.in_first >= 0 && c.band.in_first < H ? static_cast<uint32_t>(c.band.in_first) : 0;
    // Zero-filled, so buffer rows that lie past the frame's last row stay 0.
    std::vector<uint8_t> in_bytes(c.in_buffer_rows * kStride, 0);
    // The copy stops at the frame's last row. For zero_rows_run_to_the_last_row, in_first is 5 and
    // the buffer holds H − 5 = 7 rows, so rows 5..11 are copied.
    for (uint32_t r = 0; r < c.in_buffer_rows && in_first + r < H; ++r)
      std::memcpy(in_bytes.data() + r * kStride, frame.data() + (in_first + r) * kStride, kStride);
    // Raw views take 4-byte words, so ByteWidth must be a multiple of 4. Any row count satisfies
    // this because a row is 24 bytes.
    const D3D11_BUFFER_DESC in_desc{static_cast<UINT>(in_bytes.size()),
                                    D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_SHADER_RESOURCE,
                                    0,
                                    D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS,
                                    4};
    // For a buffer only the data pointer counts. The two pitches are for textures.
    const D3D11_SUBRESOURCE_DATA in_data{in_bytes.data(), 0, 0};
    ComPtr<ID3D11Buffer> in;
    EXPECT_EQ(device_->CreateBuffer(&in_desc, &in_data, in.ReleaseAndGetAddressOf()), S_OK);
    D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
    srv.Format = DXGI_FORMAT_R32_TYPELESS;
    srv.ViewDimension = D3D11_SRV_DIMENSION_BUFFEREX;
    // FirstElement, NumElements and Flags, where elements are 32-bit words. A 6-row buffer is 144
    // bytes, which is 36 words.
    srv.BufferEx = {0, in_desc.ByteWidth / 4, D3D11_BUFFEREX_SRV_FLAG_RAW};
    ComPtr<ID3D11ShaderResourceView> in_view;
    EXPECT_EQ(device_->CreateShaderResourceView(in.Get(), &srv, in_view.ReleaseAndGetAddressOf()), S_OK);

    // The 0xEE fill marks bytes the kernel did not write. The expected vector in the test starts
    // with the same fill, so a refused band must leave every byte at 0xEE.
    const std::vector<uint8_t> start(c.out_buffer_rows * kStride, 0xEE);
    const D3D11_BUFFER_DESC out_desc{static_cast<UINT>(start.size()),
                                     D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_UNORDERED_ACCESS,
                                     D3D11_CPU_ACCESS_READ,
                                     D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS,
                                     4};
    const D3D11_SUBRESOURCE_DATA out_data{start.data(), 0, 0};
    ComPtr<ID3D11Buffer> out;
    EXPECT_EQ(device_->CreateBuffer(&out_desc, &out_data, out.ReleaseAndGetAddressOf()), S_OK);
    D3D11_UNORDERED_ACCESS_VIEW_DESC uav{};
    uav.Format = DXGI_FORMAT_R32_TYPELESS;
    uav.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    // The same word count as the input view, here for the whole output buffer.
    uav.Buffer = {0, out_desc.ByteWidth / 4, D3D11_BUFFER_UAV_FLAG_RAW};
    ComPtr<ID3D11UnorderedAccessView> out_view;
    EXPECT_EQ(device_->CreateUnorderedAccessView(out.Get(), &uav, out_view.ReleaseAndGetAddressOf()), S_OK);

    // The output size, then the band after the effect's own floats.
    float block[84] = {W, H};
    // The four band floats go to floats 8..11 (bytes 32..47). Floats 2..7 stay zero because
    // neither kernel here takes parameters. 84 floats make 336 bytes, a multiple of 16 as a
    // constant buffer requires.
    std::memcpy(block + 8, &c.band, sizeof(c.band));
    // No initial data. The block is written by UpdateSubresource just below.
    const D3D11_BUFFER_DESC constants_desc{
        sizeof(block), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    ComPtr<ID3D11Buffer> constants;
    EXPECT_EQ(device_->CreateBuffer(&constants_desc, nullptr, constants.ReleaseAndGetAddressOf()), S_OK);
    // A null box replaces the whole buffer, and constant buffers take no pitch.
    context_->UpdateSubresource(constants.Get(), 0, nullptr, block, 0, 0);

    ID3D11ShaderResourceView* const srvs[] = {in_view.Get()};
    ID3D11UnorderedAccessView* const uavs[] = {out_view.Get()};
    ID3D11Buffer* const cbs[] = {constants.Get()};
    // Everything is bound at slot 0: input view, output view and constant block.
    context_->CSSetShader(shader_.Get(), nullptr, 0);
    context_->CSSetShaderResources(0, 1, srvs);
    context_->CSSetUnorderedAccessViews(0, 1, uavs, nullptr);
    context_->CSSetConstantBuffers(0, 1, cbs);
    // The grid covers the whole 8 × 12 output whatever the band is. Keeping writes inside the
    // band, or making none, is therefore up to the kernel, and the byte comparison checks it.
    context_->Dispatch(W / 8, (H + 7) / 8, 1);
    // Unbinds the shader, views and constants before the output buffer is mapped.
    context_->ClearState();

    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Exactly the buffer's bytes are copied out before Unmap, so the returned vector stays valid
    // after the mapping ends.
    EXPECT_EQ(context_->Map(out.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    std::vector<uint8_t> result(static_cast<const uint8_t*>(mapped.pData),
                                static_cast<const uint8_t*>(mapped.pData) + start.size());
    context_->Unmap(out.Get(), 0);
    return result;
  }

  void* handle_ = nullptr;
  ComPtr<ID3D11ComputeDevice> device_;
  ComPtr<ID3D11ComputeContext> context_;
  ComPtr<ID3D11ComputeShader> shader_;
};

// The reference is the one-shot run of the same effect on the whole frame. A band must reproduce
// its rows byte for byte.
TEST_P(EffectSpansTest, AFusedBandWritesItsRowsOrNothing) {
  const auto& [c, kernel] = GetParam();
  std::vector<uint8_t> frame(H * kStride);
  // Byte i is (i × 37 + 11) mod 256. For example, bytes 0, 1 and 7 are 11, 48 and 14, so
  // neighbouring bytes and rows differ.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<uint8_t> whole(frame.size());
  // Type with all parameters zero. Invert and greyscale read none.
  const filter_description record{kernel.type, 0, 0, 0, 0};
  ASSERT_EQ(DirectXFilters(W, H, W, H, &record, 1, frame.data(), whole.data()), 0);
  // Sized to the output buffer, not to the band, and filled like Run's buffer.
  std::vector<uint8_t> want(c.out_buffer_rows * kStride, 0xEE);
  if (c.written) {
    // Only reached for accepted cases, whose out_first is a whole row inside the frame.
    const auto first = static_cast<uint32_t>(c.band.out_first);
    // A zero row count runs to the last row. For zero_rows_run_to_the_last_row, first = 6 and rows
    // = 12 − 6 = 6, which is exactly that case's buffer height.
    const uint32_t rows = c.band.out_rows > 0 ? static_cast<uint32_t>(c.band.out_rows) : H - first;
    // In every written case the buffer holds exactly rows rows, so the copy fills want completely.
    std::memcpy(want.data(), whole.data() + first * kStride, rows * kStride);
  }
  EXPECT_EQ(Run(c, frame), want);
}

// A test name is the case name, "_", and the kernel name without its 12-character prefix, for
// example "first_rows_invert".
INSTANTIATE_TEST_SUITE_P(Bands, EffectSpansTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::ValuesIn(kKernels)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::string(std::get<1>(info.param).name + 12);
                         });

}  // namespace

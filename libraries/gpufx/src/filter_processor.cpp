#include "filter_processor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "effect_kernels.h"
#include "effect_spans.h"
#include "exception.h"
#include "projection_kernels.h"

namespace directx_filters {
namespace {

constexpr UINT kConstantBytes = 336;
// A band of a fused frame: its input, output and the two buffers' starts stay well inside a core's cache.
constexpr size_t kBandBytes = 128 * 1024;

com::ComPtr<ID3D11ComputeDevice> create_device(D3D_FEATURE_LEVEL* level) {
  static constexpr D3D_FEATURE_LEVEL kLevels[] = {
      D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
      D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
  com::ComPtr<ID3D11ComputeDevice> device;
  HRESULT hr = E_FAIL;
  for (D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE}) {
    hr = D3D11CreateDevice(nullptr, type, nullptr, 0, kLevels, 7, D3D11_SDK_VERSION,
                           device.ReleaseAndGetAddressOf(), level,
                           static_cast<ID3D11ComputeContext**>(nullptr));
    if (hr >= 0) break;
  }
  // A positive status is not a device either.
  if (hr != S_OK) throw exception(hr);
  return device;
}

}  // namespace

filter_processor::filter_processor(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h)
    : in_w_(in_w), in_h_(in_h), out_w_(out_w), out_h_(out_h) {
  // The upload and readback move four pixels a thread: other widths would lose the pixels at the end
  // of each row.
  if (in_w == 0 || in_h == 0 || out_w == 0 || out_h == 0 || in_w % 4 != 0 || out_w % 4 != 0 || in_w > 16384 ||
      in_h > 16384 || out_w > 16384 || out_h > 16384)
    throw exception(E_INVALIDARG);
  register_kernels();
  register_projection_kernels();
  D3D_FEATURE_LEVEL level{};
  device_ = create_device(&level);
  device_->GetImmediateComputeContext(context_.ReleaseAndGetAddressOf());

  D3D11_SAMPLER_DESC sampler{};
  sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.MaxAnisotropy = 1;
  check(device_->CreateSamplerState(&sampler, sampler_.ReleaseAndGetAddressOf()));
  const D3D11_BUFFER_DESC constants{kConstantBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  check(device_->CreateBuffer(&constants, nullptr, constant_buffer_.ReleaseAndGetAddressOf()));
  state_ = {context_.Get(), sampler_.Get(), constant_buffer_.Get()};

  constexpr UINT kTextureBinds =
      D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
  texture_a_ = std::make_unique<texture_pair>(device_.Get(), out_w, out_h, kTextureBinds);
  texture_b_ = std::make_unique<texture_pair>(device_.Get(), out_w, out_h, kTextureBinds);
  for (uint32_t type = kEffectCount; type-- > 0;)
    passes_[type] = std::make_unique<effect_pass>(device_.Get(), type);
  equirectangular_ = std::make_unique<projection_pipeline>(device_.Get(), kEquirectangular);
  cube_map_ = std::make_unique<projection_pipeline>(device_.Get(), kCubeMap);
  upload_ = std::make_unique<upload_stage>(device_.Get(), in_w, in_h);
  readback_ = std::make_unique<readback_stage>(device_.Get(), out_w, out_h);
}

void filter_processor::run_effect(const filter_description& record, ID3D11ShaderResourceView* source,
                                  ID3D11UnorderedAccessView* target) {
  effect_pass& pass = *passes_[record.type];
  pass.set_size(static_cast<float>(out_w_), static_cast<float>(out_h_));
  pass.set_parameters(record.p0, record.p1, record.p2);
  pass.run(source, target, state_);
}

// The picture unchanged: row by row, never reading past the input frame nor writing past the output
// frame; what the input does not cover stays black.
void filter_processor::copy_frame(const uint8_t* in, uint8_t* out) const {
  const size_t out_stride = static_cast<size_t>(out_w_) * 3;
  const size_t in_stride = static_cast<size_t>(in_w_) * 3;
  if (in_w_ == out_w_ && in_h_ >= out_h_) {
    std::memcpy(out, in, out_stride * out_h_);
    return;
  }
  const size_t row = std::min(in_stride, out_stride);
  for (uint32_t y = 0; y < out_h_; ++y) {
    uint8_t* to = out + y * out_stride;
    if (y < in_h_) std::memcpy(to, in + y * in_stride, row);
    std::memset(to + (y < in_h_ ? row : 0), 0, out_stride - (y < in_h_ ? row : 0));
  }
}

void filter_processor::run_fused(const filter_description& record, const uint8_t* in, uint8_t* out) {
  effect_pass& pass = *passes_[record.type];
  pass.set_size(static_cast<float>(out_w_), static_cast<float>(out_h_));
  pass.set_parameters(record.p0, record.p1, record.p2);
  // An effect of one function per channel is bound by memory: fed whole, the frame would cross memory
  // three times (into the upload buffer, through the effect, out of the readback buffer). Fed in bands of
  // rows at the start of each buffer, all three steps work in the same few hundred kilobytes of cache and
  // the frame's bytes cross memory once. Each band carries the rows just above and below it, which a
  // centre tap a hair off its texel mixes in.
  const size_t stride = static_cast<size_t>(out_w_) * 3;
  const uint32_t band = fused_per_channel(record.type)
                            ? static_cast<uint32_t>(std::clamp<size_t>(kBandBytes / stride, 1, out_h_))
                            : out_h_;
  for (uint32_t y = 0; y < out_h_; y += band) {
    const uint32_t rows = std::min(band, out_h_ - y);
    const uint32_t in_first = y > 0 ? y - 1 : 0;
    const uint32_t in_rows = std::min(out_h_, y + rows + 1) - in_first;
    state_.reset();
    upload_->copy_rows_in(context_.Get(), in, in_first, in_rows);
    state_.reset();
    pass.run_fused(upload_->bytes_view(), readback_->bytes_view(),
                   {static_cast<float>(y), static_cast<float>(rows), static_cast<float>(in_first),
                    static_cast<float>(in_rows)},
                   state_);
    state_.reset();
    readback_->copy_rows_out(context_.Get(), out, y, rows);
  }
}

void filter_processor::run(const filter_description* records, uint32_t count, const uint8_t* in,
                           uint8_t* out) {
  // Records that would run no pass (unknown types, a projection after the first record) are left out
  // rather than leaving a texture unwritten for the next step to read.
  std::vector<const filter_description*> steps;
  steps.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = records[i].type;
    if (type < kEffectCount || (i == 0 && (type == kEquirectangular || type == kCubeMap)))
      steps.push_back(&records[i]);
  }
  if (steps.empty()) {
    copy_frame(in, out);
    return;
  }

  // One point effect, sharpen or blur on a frame of one size: unpack, effect and pack in one pass over the
  // bytes.
  const filter_description& first = *steps[0];
  if (steps.size() == 1 && first.type < kEffectCount && passes_[first.type]->fuses() && in_w_ == out_w_ &&
      in_h_ == out_h_) {
    run_fused(first, in, out);
    return;
  }

  state_.reset();
  upload_->upload(context_.Get(), in);
  state_.reset();
  if (first.type == kEquirectangular || first.type == kCubeMap) {
    projection_pipeline& projection = first.type == kEquirectangular ? *equirectangular_ : *cube_map_;
    projection.set(out_w_, out_h_, first.p0, first.p1, first.p2, first.p3);
    projection.draw(upload_->view(), texture_a_->uav.Get(), state_);
  } else {
    run_effect(first, upload_->view(), texture_a_->uav.Get());
  }
  texture_pair* current = texture_a_.get();
  texture_pair* other = texture_b_.get();
  for (size_t i = 1; i < steps.size(); ++i) {
    state_.reset();
    run_effect(*steps[i], current->srv.Get(), other->uav.Get());
    std::swap(current, other);
  }
  state_.reset();
  readback_->read_back(context_.Get(), current->srv.Get(), out);
}

}  // namespace directx_filters

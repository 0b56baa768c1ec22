/*
 * Builds the projection compute shader for one layout type and turns the stored view settings into
 * the constant block that shader reads. set stores the frame size and the angles. draw recomputes
 * the matrices from those settings on every call, clears the context's bindings, uploads the block
 * and dispatches over the size last given to set. Until set is called the size is 1 × 1 and the
 * field of view is 80.
 */
#include "projection_pipeline.h"

#include <algorithm>
#include <cmath>

#include "exception.h"
#include "projection_kernels.h"

namespace directx_filters {
namespace {

constexpr double kPi = 3.14159265358979323846;
double radians(double degrees) {
  return degrees * kPi / 180;
}

// Writes m row by row into float (first_row + r) * 4 + c. First rows 0, 4, 8, 12 and 16 therefore
// place the five matrices at floats 0–15, 16–31, 32–47, 48–63 and 64–79.
void put(std::array<float, 84>& block, int first_row, const double (&m)[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      block[static_cast<size_t>((first_row + r) * 4 + c)] = static_cast<float>(m[r][c]);
}

}  // namespace

projection_pipeline::projection_pipeline(ID3D11ComputeDevice* device, uint32_t type) {
  const auto code = projection_bytecode(type);
  check(device->CreateComputeShader(code.data(), code.size(), nullptr, shader_.ReleaseAndGetAddressOf()));
}

void projection_pipeline::set(uint32_t width, uint32_t height, float yaw, float pitch, float roll,
                              float fov) {
  width_ = static_cast<float>(width);
  height_ = static_cast<float>(height);
  // A NaN or infinite angle would poison every matrix and draw a black frame: it is taken as 0.
  auto angle = [](float degrees) {
    // fmod keeps the sign of its argument, so -450 becomes -90 and 725 becomes 5.
    return std::isfinite(degrees) ? static_cast<float>(std::fmod(static_cast<double>(degrees), 360.0)) : 0.0f;
  };
  yaw_ = angle(yaw);
  pitch_ = angle(pitch);
  roll_ = angle(roll);
  // NaN takes the narrowest view rather than poisoning every matrix.
  fov_ = !(fov >= 20.0f) ? 20.0f : fov > 150.0f ? 150.0f : fov;
}

std::array<float, 84> projection_pipeline::constants() const {
  std::array<float, 84> block{};
  const double aspect = static_cast<double>(width_) / height_;
  // Yaw is shifted by -90 degrees before its matrix is built, so a yaw of 90 gives the identity
  // rotation.
  const double p = radians(pitch_), y = radians(yaw_ - 90.0), r = radians(roll_);
  const double pitch[4][4] = {
      {1, 0, 0, 0}, {0, std::cos(p), std::sin(p), 0}, {0, -std::sin(p), std::cos(p), 0}, {0, 0, 0, 1}};
  const double yaw[4][4] = {
      {std::cos(y), 0, -std::sin(y), 0}, {0, 1, 0, 0}, {std::sin(y), 0, std::cos(y), 0}, {0, 0, 0, 1}};
  const double roll[4][4] = {
      {std::cos(r), std::sin(r), 0, 0}, {-std::sin(r), std::cos(r), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const double fov = radians(fov_);
  const double tx = std::tan(fov / 2);
  // tx is the tangent of half the horizontal field, and dividing it by the aspect gives the
  // tangent of half the vertical field. With a field of 80 on a 2:1 frame, tx ≈ 0.839, cot ≈ 2.38
  // and cot / aspect ≈ 1.19.
  const double f = std::atan(tx / aspect);
  const double cot = 1 / std::tan(f);
  const double projection[4][4] = {
      {cot / aspect, 0, 0, 0}, {0, cot, 0, 0}, {0, 0, -1.0001, -1}, {0, 0, -0.10001, 0}};
  double d = 0;
  // Above 90 degrees the camera moves back along z by d, which grows linearly and reaches h at
  // 150. For 120 degrees on a 2:1 frame, h ≈ -1.13 and d ≈ -0.56.
  if (fov_ > 90.0f) {
    const double g = std::sin(std::atan(std::sqrt(std::tan(f) * std::tan(f) + tx * tx)));
    const double h = -1 / g;
    d = std::max(h, h * (fov_ - 90.0) / 60.0);
  }
  const double translation[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, d, 1}};
  put(block, 0, pitch);
  put(block, 4, yaw);
  put(block, 8, roll);
  put(block, 12, translation);
  put(block, 16, projection);
  block[80] = 1;
  block[81] = 1;
  return block;
}

void projection_pipeline::draw(ID3D11ShaderResourceView* source, ID3D11UnorderedAccessView* target,
                               const pipeline_state& state) const {
  const auto block = constants();
  // The reset has to come before every binding, because its ClearState would undo them.
  state.reset();
  state.context->UpdateSubresource(state.constant_buffer, 0, nullptr, block.data(), 0, 0);
  state.context->CSSetShader(shader_.Get(), nullptr, 0);
  state.context->CSSetShaderResources(0, 1, &source);
  state.context->CSSetUnorderedAccessViews(0, 1, &target, nullptr);
  state.context->CSSetSamplers(0, 1, &state.sampler);
  state.context->CSSetConstantBuffers(0, 1, &state.constant_buffer);
  // There is one group per 8 pixels in each direction, rounded up, so a width of 100 gives 13
  // groups.
  state.context->Dispatch(static_cast<UINT>(std::ceil(width_ / 8)), static_cast<UINT>(std::ceil(height_ / 8)),
                          1);
}

}  // namespace directx_filters

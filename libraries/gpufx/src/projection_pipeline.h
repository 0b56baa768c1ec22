// The 360-degree projection of one input layout: its shader, its settings and the constant block
// of camera matrices it draws with.
#pragma once

#include <d3d11.h>

#include <array>
#include <cstdint>

#include "com/com_ptr.h"
#include "pipeline_state.h"

namespace directx_filters {

class projection_pipeline {
 public:
  projection_pipeline(ID3D11ComputeDevice* device, uint32_t type);

  // Angles taken modulo 360 (keeping their sign), the horizontal field of view clamped to 20..150.
  void set(uint32_t width, uint32_t height, float yaw, float pitch, float roll, float fov);
  void draw(ID3D11ShaderResourceView* source, ID3D11UnorderedAccessView* target,
            const pipeline_state& state) const;

  // The 84 floats of the constant block for the current settings.
  std::array<float, 84> constants() const;
  float yaw() const { return yaw_; }
  float fov() const { return fov_; }

 private:
  com::ComPtr<ID3D11ComputeShader> shader_;
  float width_ = 1, height_ = 1, scale_ = 1, yaw_ = 0, pitch_ = 0, roll_ = 0, fov_ = 80;
};

}  // namespace directx_filters

// Each thread is one pixel of the view. Its ray leaves the camera, which the constant block places
// (yaw, pitch and roll rotations, a translation along z, a perspective projection, all applied to row
// vectors), and meets the unit sphere on the far side, the side whose inner face the camera sees
// whether it is at the centre or moved back. The panorama is sampled at that point: by its longitude
// and latitude (equirectangular) or through the cube map's faces.
#include "projection_kernels.h"

#include <d3d11.h>

#include <cmath>
#include <mutex>

namespace directx_filters {
namespace {

using dxgi::compute::bindings;

struct vec3 {
  float x, y, z;
};

// p × Mᵀ: the inverse of a rotation.
vec3 mul_transposed(vec3 p, const float* m) {
  return {p.x * m[0] + p.y * m[1] + p.z * m[2], p.x * m[4] + p.y * m[5] + p.z * m[6],
          p.x * m[8] + p.y * m[9] + p.z * m[10]};
}

constexpr int kPitch = 0, kYaw = 16, kRoll = 32, kTranslation = 48, kProjection = 64, kScale = 80;
constexpr float kPi = 3.14159265358979f;

// The world-space direction at which pixel (x, y) meets the sphere; false when its ray misses.
bool hit(const bindings& b, uint32_t x, uint32_t y, const float* c, vec3* point) {
  const float w = static_cast<float>(b.uav_texture[0].width), h = static_cast<float>(b.uav_texture[0].height);
  const float ndc_x = (static_cast<float>(x) + 0.5f) / w * 2 - 1;
  const float ndc_y = 1 - (static_cast<float>(y) + 0.5f) / h * 2;
  // The vertex shader's order is yaw, pitch, roll, translation, projection; undo it backwards.
  const vec3 view_dir{ndc_x / c[kProjection + 0], ndc_y / c[kProjection + 5], -1};
  const vec3 view_origin{0, 0, -c[kTranslation + 14]};
  auto to_world = [&](vec3 v) {
    return mul_transposed(mul_transposed(mul_transposed(v, c + kRoll), c + kPitch), c + kYaw);
  };
  const vec3 o = to_world(view_origin), d = to_world(view_dir);
  const float a = d.x * d.x + d.y * d.y + d.z * d.z;
  const float half_b = o.x * d.x + o.y * d.y + o.z * d.z;
  const float cc = o.x * o.x + o.y * o.y + o.z * o.z - 1;
  const float disc = half_b * half_b - a * cc;
  if (!(disc >= 0) || a == 0) return false;
  const float t = (-half_b + std::sqrt(disc)) / a;
  if (!(t > 0)) return false;
  *point = {o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
  return true;
}

void equirectangular(const bindings& b, uint32_t x, uint32_t y, uint32_t) {
  const float* c = b.constant_floats(0);
  vec3 p;
  if (!c || x >= b.uav_texture[0].width || y >= b.uav_texture[0].height) return;
  if (!hit(b, x, y, c, &p)) {
    b.store(0, x, y, {0, 0, 0, 1});
    return;
  }
  const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  float phi = std::atan2(p.z, p.x);
  if (phi < 0) phi += 2 * kPi;
  const float theta = std::acos(std::fmax(-1.0f, std::fmin(1.0f, p.y / len)));
  const float u = phi / (2 * kPi), v = theta / kPi;
  b.store(0, x, y, b.sample(0, 0, u * c[kScale], v * c[kScale + 1]));
}

float face(float t) {
  return std::atan(t) * 4 / kPi;
}

void cube_map(const bindings& b, uint32_t x, uint32_t y, uint32_t) {
  const float* c = b.constant_floats(0);
  vec3 p;
  if (!c || x >= b.uav_texture[0].width || y >= b.uav_texture[0].height) return;
  if (!hit(b, x, y, c, &p)) {
    b.store(0, x, y, {0, 0, 0, 1});
    return;
  }
  const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  const vec3 d{p.x / len, p.y / len, p.z / len};
  const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  float fx = 0, fy = 0;
  if (ax >= ay && ax >= az) {
    const float m = 1 / ax;
    fx = d.x >= 0 ? 5 - face(d.z * m) : 1 + face(d.z * m);
    fy = 3 + face(d.y * m);
  } else if (ay >= ax && ay >= az) {
    const float m = 1 / ay;
    fx = d.y >= 0 ? 5 + face(d.z * m) : 1 - face(d.z * m);
    fy = 1 + face(d.x * m);
  } else if (az >= ax && az >= ay) {
    const float m = 1 / az;
    fx = d.z >= 0 ? 3 + face(d.x * m) : 3 + face(d.y * m);
    fy = d.z >= 0 ? 3 + face(d.y * m) : 1 + face(d.x * m);
  }
  b.store(0, x, y, b.sample(0, 0, fx / 6, 1 - fy / 4));
}

constexpr const char* kNames[2] = {"gpufx.projection_equirectangular", "gpufx.projection_cube_map"};

}  // namespace

void register_projection_kernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    dxgi::compute::RegisterKernel({kNames[0], 8, 8, 1, equirectangular});
    dxgi::compute::RegisterKernel({kNames[1], 8, 8, 1, cube_map});
  });
}

std::vector<uint8_t> projection_bytecode(uint32_t type) {
  return dxgi::compute::ShaderBytecode(kNames[type == 18 ? 1 : 0]);
}

}  // namespace directx_filters

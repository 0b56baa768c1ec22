// Each thread is one pixel of the view. Its ray leaves the camera, which the constant block places
// (yaw, pitch and roll rotations, a translation along z, a perspective projection, all applied to row
// vectors), and meets the unit sphere on the far side, the side whose inner face the camera sees
// whether it is at the centre or moved back. The panorama is sampled at that point: by its longitude
// and latitude (equirectangular) or through the cube map's faces.
#include "projection_kernels.h"

#include <d3d11.h>
#include <dxgi/d3d11_compute_inline.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The span kernels. Where each pixel samples the panorama depends only on the constant block and the
// sizes, so it is worked out once (with the arithmetic above, ray by ray) and kept with the shader:
// each row when a span first meets it after the view changed, with the camera's origin and the parts
// of each ray that depend on the column or the row alone computed once in the prepare step. A frame
// whose view has not changed only samples.
struct alignas(8) projection_plan {
  // What the table was made for.
  uint32_t width, height, source_width, source_height;
  float c[84];
  bool reference;  // bindings the span loop does not cover: run the per-thread kernel
  vec3 origin;
  float origin_term;  // |o|² − 1
  // Then: the view direction's x by column, its y by row, a flag per row whose table is made, the
  // sample point per pixel (u, v) and whether the pixel's ray misses the sphere.
  float* columns() { return reinterpret_cast<float*>(this + 1); }
  float* rows() { return columns() + width; }
  uint8_t* row_made() { return reinterpret_cast<uint8_t*>(rows() + height); }
  float* points() { return reinterpret_cast<float*>(row_made() + (height + 7) / 8 * 8); }
  uint8_t* misses() { return reinterpret_cast<uint8_t*>(points() + 2 * static_cast<size_t>(width) * height); }
  static size_t bytes(uint32_t w, uint32_t h) {
    const size_t pixels = static_cast<size_t>(w) * h;
    return sizeof(projection_plan) + (static_cast<size_t>(w) + h) * sizeof(float) + (h + 7) / 8 * 8 +
           pixels * 2 * sizeof(float) + pixels;
  }
};
static_assert(sizeof(projection_plan) % 8 == 0);

size_t prepare_projection(const bindings& b, void* scratch, size_t capacity) {
  const float* c = b.constant_floats(0);
  const auto& dst = b.uav_texture[0];
  const auto& src = b.srv_texture[0];
  const bool covered = c && b.constants[0].size >= 84 * sizeof(float) && dst.texels && src.texels &&
                       dxgi::compute::linear_clamp(b, 0);
  const uint32_t width = covered ? dst.width : 0, height = covered ? dst.height : 0;
  const size_t need = projection_plan::bytes(width, height);
  if (need > capacity) return need;
  projection_plan& p = *static_cast<projection_plan*>(scratch);
  if (covered && !p.reference && p.width == width && p.height == height && p.source_width == src.width &&
      p.source_height == src.height && std::memcmp(p.c, c, sizeof p.c) == 0)
    return need;  // the same view: every row made so far stays
  p = projection_plan{};
  p.reference = !covered;
  if (!covered) return need;
  p.width = width;
  p.height = height;
  p.source_width = src.width;
  p.source_height = src.height;
  std::copy(c, c + 84, p.c);
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  for (uint32_t x = 0; x < width; ++x)
    p.columns()[x] = ((static_cast<float>(x) + 0.5f) / w * 2 - 1) / c[kProjection + 0];
  for (uint32_t y = 0; y < height; ++y)
    p.rows()[y] = (1 - (static_cast<float>(y) + 0.5f) / h * 2) / c[kProjection + 5];
  std::memset(p.row_made(), 0, height);
  const vec3 view_origin{0, 0, -c[kTranslation + 14]};
  const vec3 o = mul_transposed(mul_transposed(mul_transposed(view_origin, c + kRoll), c + kPitch), c + kYaw);
  p.origin = o;
  p.origin_term = o.x * o.x + o.y * o.y + o.z * o.z - 1;
  return need;
}

// Row y's sample points: the per-thread kernels' arithmetic, pixel by pixel.
template <bool Equirectangular>
void make_row(projection_plan& p, uint32_t y) {
  const float* c = p.c;
  const vec3 o = p.origin;
  const float vy = p.rows()[y];
  float* points = p.points() + 2 * static_cast<size_t>(y) * p.width;
  uint8_t* misses = p.misses() + static_cast<size_t>(y) * p.width;
  for (uint32_t x = 0; x < p.width; ++x) {
    const vec3 d = mul_transposed(
        mul_transposed(mul_transposed(vec3{p.columns()[x], vy, -1}, c + kRoll), c + kPitch), c + kYaw);
    const float a = d.x * d.x + d.y * d.y + d.z * d.z;
    const float half_b = o.x * d.x + o.y * d.y + o.z * d.z;
    const float disc = half_b * half_b - a * p.origin_term;
    const float t = (-half_b + std::sqrt(disc)) / a;
    misses[x] = !(disc >= 0) || a == 0 || !(t > 0);
    if (misses[x]) continue;
    const vec3 q{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z};
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    if constexpr (Equirectangular) {
      float phi = std::atan2(q.z, q.x);
      if (phi < 0) phi += 2 * kPi;
      const float theta = std::acos(std::fmax(-1.0f, std::fmin(1.0f, q.y / len)));
      points[2 * x] = phi / (2 * kPi) * c[kScale];
      points[2 * x + 1] = theta / kPi * c[kScale + 1];
    } else {
      const vec3 n{q.x / len, q.y / len, q.z / len};
      const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
      float fx = 0, fy = 0;
      if (ax >= ay && ax >= az) {
        const float m = 1 / ax;
        fx = n.x >= 0 ? 5 - face(n.z * m) : 1 + face(n.z * m);
        fy = 3 + face(n.y * m);
      } else if (ay >= ax && ay >= az) {
        const float m = 1 / ay;
        fx = n.y >= 0 ? 5 + face(n.z * m) : 1 - face(n.z * m);
        fy = 1 + face(n.x * m);
      } else if (az >= ax && az >= ay) {
        const float m = 1 / az;
        fx = n.z >= 0 ? 3 + face(n.x * m) : 3 + face(n.y * m);
        fy = n.z >= 0 ? 3 + face(n.y * m) : 1 + face(n.x * m);
      }
      points[2 * x] = fx / 6;
      points[2 * x + 1] = 1 - fy / 4;
    }
  }
  p.row_made()[y] = 1;
}

template <bool Equirectangular>
void projection_rows(const bindings& b, const dxgi::compute::thread_span& s) {
  // This span's rows of the plan are its own to fill.
  projection_plan& p = *const_cast<projection_plan*>(static_cast<const projection_plan*>(b.prepared));
  if (p.reference) {
    for (uint32_t y = s.y0; y < s.y1; ++y)
      for (uint32_t x = s.x0; x < s.x1; ++x) (Equirectangular ? equirectangular : cube_map)(b, x, y, s.z);
    return;
  }
  const dxgi::compute::texels src = dxgi::compute::view_of(b.srv_texture[0]);
  dxgi::compute::texels dst = dxgi::compute::view_of(b.uav_texture[0]);
  const uint32_t y1 = std::min(s.y1, p.height), x1 = std::min(s.x1, p.width);
  for (uint32_t y = s.y0; y < y1; ++y) {
    if (!p.row_made()[y]) make_row<Equirectangular>(p, y);
    const float* points = p.points() + 2 * static_cast<size_t>(y) * p.width;
    const uint8_t* misses = p.misses() + static_cast<size_t>(y) * p.width;
    for (uint32_t x = s.x0; x < x1; ++x) {
      uint8_t* out = dst.at(x, y);
      if (misses[x]) {
        out[0] = out[1] = out[2] = 0;
        out[3] = 255;
        continue;
      }
      dxgi::compute::store_unorm4(out, dxgi::compute::sample_linear_clamp(
                                           src, dxgi::compute::linear_clamp_axis(points[2 * x], src.width),
                                           dxgi::compute::linear_clamp_axis(points[2 * x + 1], src.height)));
    }
  }
}

constexpr const char* kNames[2] = {"gpufx.projection_equirectangular", "gpufx.projection_cube_map"};

}  // namespace

void register_projection_kernels() {
  static std::once_flag once;
  std::call_once(once, [] {
    dxgi::compute::RegisterKernel(
        {kNames[0], 8, 8, 1, equirectangular, projection_rows<true>, prepare_projection});
    dxgi::compute::RegisterKernel({kNames[1], 8, 8, 1, cube_map, projection_rows<false>, prepare_projection});
  });
}

std::vector<uint8_t> projection_bytecode(uint32_t type) {
  return dxgi::compute::ShaderBytecode(kNames[type == 18 ? 1 : 0]);
}

}  // namespace directx_filters

// A frozen copy of the library's first implementation: do not change it to follow the library.
#include "frozen_reference.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace frozen_reference {
namespace {

// x, y, z and w carry red, green, blue and alpha, in the order the texels store them.
struct float4 {
  float x, y, z, w;
};

// Width × 4 bytes per row. Every texel value passes through an 8-bit store.
struct Texture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> texels;  // R8G8B8A8, rows packed
};

float Unorm(uint8_t v) {
  return static_cast<float>(v) / 255.0f;
}

// !(v > 0) sends negatives, zero and NaN to 0. Values from 1 up give 255, and the rest round half
// up, for example 0.5 gives 128.
uint8_t ToUnorm(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<uint8_t>(v * 255.0f + 0.5f);
}

// No bounds check. Sample clamps first, and the other callers loop inside the texture.
float4 TexelAt(const Texture& t, int x, int y) {
  const uint8_t* p = t.texels.data() + (static_cast<size_t>(y) * t.width + static_cast<size_t>(x)) * 4;
  return {Unorm(p[0]), Unorm(p[1]), Unorm(p[2]), Unorm(p[3])};
}

// The linear-clamp sampler.
float4 Sample(const Texture& tex, float u, float v) {
  // Texel centres are at (i + 0.5) / w, as in the test's model.
  const int w = static_cast<int>(tex.width);
  const int h = static_cast<int>(tex.height);
  const float fx = u * static_cast<float>(w);
  const float fy = v * static_cast<float>(h);
  // A non-finite coordinate gives transparent black instead of an integer conversion.
  if (!std::isfinite(fx) || !std::isfinite(fy)) return {0, 0, 0, 0};
  const float px = fx - 0.5f;
  const float py = fy - 0.5f;
  const float x0f = std::floor(px);
  const float y0f = std::floor(py);
  const float ax = px - x0f;
  const float ay = py - y0f;
  // Limiting to ±(2 × size + 2) keeps the conversion to int in range for huge finite coordinates.
  // The edge clamp below then picks the border texels.
  const int x0 = static_cast<int>(std::clamp(x0f, -2.0f * w - 2.0f, 2.0f * w + 2.0f));
  const int y0 = static_cast<int>(std::clamp(y0f, -2.0f * h - 2.0f, 2.0f * h + 2.0f));
  const int xa = std::clamp(x0, 0, w - 1), xb = std::clamp(x0 + 1, 0, w - 1);
  const int ya = std::clamp(y0, 0, h - 1), yb = std::clamp(y0 + 1, 0, h - 1);
  // At an exact texel centre the texel is returned unblended, so no rounding from the mix can
  // creep in.
  if (ax == 0.0f && ay == 0.0f) return TexelAt(tex, xa, ya);
  const float4 p00 = TexelAt(tex, xa, ya), p10 = TexelAt(tex, xb, ya);
  const float4 p01 = TexelAt(tex, xa, yb), p11 = TexelAt(tex, xb, yb);
  auto mix = [&](float a, float b, float c, float d) {
    const float top = a + (b - a) * ax;
    const float bottom = c + (d - c) * ax;
    return top + (bottom - top) * ay;
  };
  return {mix(p00.x, p10.x, p01.x, p11.x), mix(p00.y, p10.y, p01.y, p11.y), mix(p00.z, p10.z, p01.z, p11.z),
          mix(p00.w, p10.w, p01.w, p11.w)};
}

// Coordinates outside the texture are ignored.
void Store(Texture& t, uint32_t x, uint32_t y, float4 value) {
  if (x >= t.width || y >= t.height) return;
  uint8_t* p = t.texels.data() + (static_cast<size_t>(y) * t.width + x) * 4;
  p[0] = ToUnorm(value.x);
  p[1] = ToUnorm(value.y);
  p[2] = ToUnorm(value.z);
  p[3] = ToUnorm(value.w);
}

float4 operator+(float4 a, float4 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
float4 operator-(float4 a, float4 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
float4 operator*(float4 a, float s) {
  return {a.x * s, a.y * s, a.z * s, a.w * s};
}
float4 abs4(float4 a) {
  return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z), std::fabs(a.w)};
}
float length4(float4 a) {
  return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z + a.w * a.w);
}
float4 rgb(float r, float g, float b, float a) {
  return {r, g, b, a};
}

constexpr float kPi = 3.14159265358979f;

// c points at the 84-float constant block. px and py are one target pixel in texture coordinates.
struct pixel {
  const Texture& t;
  float u, v, px, py;
  const float* c;
  float4 at(float du, float dv) const { return Sample(t, u + du, v + dv); }
  float4 centre() const { return at(0, 0); }
};

float4 sharpen(const pixel& p) {
  const float4 tl = p.at(-p.px, -p.py), t = p.at(0, -p.py), tr = p.at(p.px, -p.py);
  const float4 l = p.at(-p.px, 0), c = p.centre(), r = p.at(p.px, 0);
  const float4 bl = p.at(-p.px, p.py), bo = p.at(0, p.py), br = p.at(p.px, p.py);
  const float4 hz = (tl + l + bl) - (tr + r + br);
  const float4 vt = (tl + t + tr) - (bl + bo + br);
  const float4 d1 = (tl + t + l) - (r + br + bo);
  const float4 d2 = (t + tr + r) - (l + bl + bo);
  const float e = length4(abs4(hz) + abs4(vt) + abs4(d1) + abs4(d2));
  // Written as !(e > 1.2f), so a NaN strength also keeps the centre.
  if (!(e > 1.2f)) return {c.x, c.y, c.z, 1.0f};
  const float4 s = (tl + t + tr + l + r + bl + bo + br) * (1.0f / 8.0f);
  return {2 * c.x - s.x, 2 * c.y - s.y, 2 * c.z - s.z, 1.0f};
}

float4 saturation(const pixel& p) {
  const float4 c = p.centre();
  const float l = 0.299f * c.x + 0.587f * c.y + 0.114f * c.z;
  // c[2] holds the record's p0 (see RunEffect).
  const float k = p.c[2];
  return rgb(l + k * (c.x - l), l + k * (c.y - l), l + k * (c.z - l), c.w);
}

float4 pixelate(const pixel& p) {
  // c[2] is p1 (cells) and c[4] is p2 (row shift). The fabs of fmod treats odd negative rows like
  // odd positive ones.
  const float cell = 1.0f / p.c[2];
  const float row = std::floor(p.v / cell);
  float u = p.u;
  if (std::fabs(std::fmod(row, 2.0f)) == 1.0f) u += p.c[4] * cell / 2;
  return Sample(p.t, std::floor(u / cell) * cell + cell / 2, row * cell + cell / 2);
}

float4 old_movie(const pixel& p) {
  const float4 c = p.centre();
  const float y = 0.3f * c.x + 0.59f * c.y + 0.11f * c.z;
  return rgb(y * 0.9f, y * 0.8f, y * 0.4f, c.w);
}

float4 night_vision(const pixel& p) {
  const float4 c = p.centre();
  return rgb(0, 0.2f * c.x + 0.6f * c.y + 0.1f * c.z + 0.1f * c.w, 0, 1);
}

float4 monochrome(const pixel& p) {
  const float4 c = p.centre();
  const float y = 0.3f * c.x + 0.59f * c.y + 0.11f * c.z;
  // c[4..6] hold p0..p2.
  return rgb(y * p.c[4], y * p.c[5], y * p.c[6], c.w);
}

float4 invert(const pixel& p) {
  const float4 c = p.centre();
  return rgb(c.w - c.x, c.w - c.y, c.w - c.z, c.w);
}

float4 greyscale(const pixel& p) {
  const float4 c = p.centre();
  const float m = (c.x + c.y + c.z) / 3;
  return rgb(m, m, m, c.w);
}

float4 emboss(const pixel& p) {
  // o is p0 and k is p1. Each channel contributes 0.5 + k × difference, and the average is taken
  // over three.
  const float o = p.c[2], k = p.c[3];
  const float4 d = p.at(o, o) - p.at(-o, -o);
  const float m = ((0.5f + k * d.x) + (0.5f + k * d.y) + (0.5f + k * d.z)) / 3;
  return rgb(m, m, m, 1 + k * d.w);
}

float4 directional_blur(const pixel& p) {
  // step is p0 / 16, and the angle is p1 in degrees.
  const float step = p.c[2] / 16, angle = p.c[3] * kPi / 180;
  const float dx = std::cos(angle) * step, dy = std::sin(angle) * step;
  float4 sum{0, 0, 0, 0};
  for (int k = 1; k <= 16; ++k) sum = sum + p.at(-dx * k, -dy * k);
  return sum * (1.0f / 16);
}

float4 denoise(const pixel& p) {
  float4 sum = p.centre();
  for (int k = 1; k <= 16; ++k) {
    const float dx = 0.1f * k * p.px, dy = 0.1f * k * p.py;
    // The eight neighbours at offsets (±dx, 0), (0, ±dy) and (±dx, ±dy).
    const float4 ring = p.at(dx, 0) + p.at(-dx, 0) + p.at(0, dy) + p.at(0, -dy) + p.at(dx, dy) +
                        p.at(-dx, dy) + p.at(dx, -dy) + p.at(-dx, -dy);
    sum = sum + ring * (1.0f / 8);
  }
  return sum * (1.0f / 17);
}

float4 deinterlace_blend(const pixel& p) {
  return (p.at(0, -p.py) + p.centre() * 2 + p.at(0, p.py)) * 0.25f;
}

float4 darkness(const pixel& p) {
  const float4 c = p.centre();
  return rgb(c.x - p.c[2], c.y - p.c[2], c.z - p.c[2], c.w);
}

float4 contrast(const pixel& p) {
  const float4 c = p.centre();
  // fmax returns 0 when p0 is NaN, so a NaN factor is flat like a negative one.
  const float k = std::fmax(p.c[2], 0.0f);
  return rgb((c.x - 0.5f) * k + 0.5f, (c.y - 0.5f) * k + 0.5f, (c.z - 0.5f) * k + 0.5f, c.w);
}

float4 contour(const pixel& p) {
  const float4 lap =
      p.centre() * 4 - p.at(0, -4 * p.py) - p.at(-4 * p.px, 0) - p.at(4 * p.px, 0) - p.at(0, 4 * p.py);
  return length4(lap) < 1 ? rgb(0, 0, 0, 1) : rgb(1, 1, 1, 1);
}

float4 brightness(const pixel& p) {
  const float4 c = p.centre();
  return rgb(c.x + p.c[2], c.y + p.c[2], c.z + p.c[2], c.w);
}

float4 blur(const pixel& p) {
  float4 sum = p.centre();
  for (int k = 0; k < 8; ++k) {
    const float a = static_cast<float>(k) * kPi / 4;
    sum = sum + p.at(-p.c[2] * std::cos(a), -p.c[2] * std::sin(a));
  }
  return sum * (1.0f / 9);
}

using effect_fn = float4 (*)(const pixel&);
// Position is the record's type, so the order must follow the type numbers 0..16.
constexpr effect_fn kEffects[17] = {
    sharpen,  saturation, pixelate, old_movie,        night_vision, monochrome,
    invert,   greyscale,  emboss,   directional_blur, denoise,      deinterlace_blend,
    darkness, contrast,   contour,  brightness,       blur};

// Floats 0 and 1 are the target size. The switch places each effect's parameters where its
// function reads them, and types not listed take none. The caller guarantees r.type is below 17.
void RunEffect(const filter_description& r, const Texture& source, Texture& target) {
  std::array<float, 84> c{};
  c[0] = static_cast<float>(target.width);
  c[1] = static_cast<float>(target.height);
  switch (r.type) {
    case 1:
    case 12:
    case 13:
    case 15:
    case 16:
      c[2] = r.p0;
      break;
    case 8:
    case 9:
      c[2] = r.p0;
      c[3] = r.p1;
      break;
    case 5:
      c[4] = r.p0;
      c[5] = r.p1;
      c[6] = r.p2;
      break;
    case 2:
      c[2] = r.p1;
      c[4] = r.p2;
      break;
    default:
      break;
  }
  // Each target pixel is evaluated at its centre. Because u and v are relative to the target, a
  // source of another size is resampled here.
  const float w = c[0], h = c[1];
  for (uint32_t y = 0; y < target.height; ++y)
    for (uint32_t x = 0; x < target.width; ++x) {
      const pixel p{
          source,  (static_cast<float>(x) + 0.5f) / w, (static_cast<float>(y) + 0.5f) / h, 1.0f / w, 1.0f / h,
          c.data()};
      Store(target, x, y, kEffects[r.type](p));
    }
}

// The projection's settings and its camera matrices, applied to row vectors.
constexpr double kPiD = 3.14159265358979323846;
double radians(double degrees) {
  return degrees * kPiD / 180;
}

// Writes m row-major from float first_row × 4. Row 16 lands in floats 64..79.
void put(std::array<float, 84>& block, int first_row, const double (&m)[4][4]) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      block[static_cast<size_t>((first_row + r) * 4 + c)] = static_cast<float>(m[r][c]);
}

std::array<float, 84> ProjectionConstants(float width, float height, float yaw_in, float pitch_in,
                                          float roll_in, float fov_in) {
  // fmod keeps the sign, so −450 becomes −90.
  const float yaw_ = static_cast<float>(std::fmod(static_cast<double>(yaw_in), 360.0));
  const float pitch_ = static_cast<float>(std::fmod(static_cast<double>(pitch_in), 360.0));
  const float roll_ = static_cast<float>(std::fmod(static_cast<double>(roll_in), 360.0));
  // Clamped to [20, 150], and NaN fails >= 20, so it becomes 20.
  const float fov_ = !(fov_in >= 20.0f) ? 20.0f : fov_in > 150.0f ? 150.0f : fov_in;
  std::array<float, 84> block{};
  const double aspect = static_cast<double>(width) / height;
  // Yaw is offset by −90 degrees before its matrix is built.
  const double p = radians(pitch_), y = radians(yaw_ - 90.0), r = radians(roll_);
  const double pitch[4][4] = {
      {1, 0, 0, 0}, {0, std::cos(p), std::sin(p), 0}, {0, -std::sin(p), std::cos(p), 0}, {0, 0, 0, 1}};
  const double yaw[4][4] = {
      {std::cos(y), 0, -std::sin(y), 0}, {0, 1, 0, 0}, {std::sin(y), 0, std::cos(y), 0}, {0, 0, 0, 1}};
  const double roll[4][4] = {
      {std::cos(r), std::sin(r), 0, 0}, {-std::sin(r), std::cos(r), 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  // tx is the tangent of the half field of view, and f is the vertical half angle for this aspect.
  // The projection's first diagonal entry, cot / aspect, equals 1 / tx. For a field of 90 and
  // aspect 2: tx = 1, cot = 2, entries 1 and 2.
  const double fov = radians(fov_);
  const double tx = std::tan(fov / 2);
  const double f = std::atan(tx / aspect);
  const double cot = 1 / std::tan(f);
  const double projection[4][4] = {
      {cot / aspect, 0, 0, 0}, {0, cot, 0, 0}, {0, 0, -1.0001, -1}, {0, 0, -0.10001, 0}};
  double d = 0;
  // Above 90 degrees the camera is moved back by d, which is hh scaled by (fov − 90) / 60 but no
  // larger in size than hh: 0 at 90, hh × 0.5 at 120, hh at 150. g is the sine of the angle to the
  // image corner.
  if (fov_ > 90.0f) {
    const double g = std::sin(std::atan(std::sqrt(std::tan(f) * std::tan(f) + tx * tx)));
    const double hh = -1 / g;
    d = std::max(hh, hh * (fov_ - 90.0) / 60.0);
  }
  // d sits in row 3, column 2, which is float 48 + 14 = 62, where hit reads it.
  const double translation[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, d, 1}};
  put(block, 0, pitch);
  put(block, 4, yaw);
  put(block, 8, roll);
  put(block, 12, translation);
  put(block, 16, projection);
  // Floats 80 and 81 scale u and v in Equirectangular. Floats 82 and 83 stay zero.
  block[80] = 1;
  block[81] = 1;
  return block;
}

struct vec3 {
  float x, y, z;
};

// Multiplies p by the transpose of the upper 3 × 3 of a row-major matrix, which for a rotation is
// its inverse.
vec3 mul_transposed(vec3 p, const float* m) {
  return {p.x * m[0] + p.y * m[1] + p.z * m[2], p.x * m[4] + p.y * m[5] + p.z * m[6],
          p.x * m[8] + p.y * m[9] + p.z * m[10]};
}

// Float offsets of each matrix in the block: 16 floats per 4 × 4 matrix, then the two scale floats
// at 80.
constexpr int kPitch = 0, kYaw = 16, kRoll = 32, kTranslation = 48, kProjection = 64, kScale = 80;

// Builds a ray through the pixel centre, with y flipped so row 0 is the top. Its direction is
// scaled by the inverse projection diagonal, then undone through roll, pitch and yaw in that
// order. It is intersected with the unit sphere through the half-b quadratic, taking the larger
// root. The result is false for no real root, a zero direction, or a non-positive or NaN distance.
bool hit(const Texture& target, uint32_t x, uint32_t y, const float* c, vec3* point) {
  const float w = static_cast<float>(target.width), h = static_cast<float>(target.height);
  const float ndc_x = (static_cast<float>(x) + 0.5f) / w * 2 - 1;
  const float ndc_y = 1 - (static_cast<float>(y) + 0.5f) / h * 2;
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

float4 Equirectangular(const Texture& source, const Texture& target, uint32_t x, uint32_t y, const float* c) {
  vec3 p;
  // A missed sphere is opaque black.
  if (!hit(target, x, y, c, &p)) return {0, 0, 0, 1};
  const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  // phi is moved into [0, 2π) and the cosine is clamped before acos, giving u in [0, 1) and v in
  // [0, 1].
  float phi = std::atan2(p.z, p.x);
  if (phi < 0) phi += 2 * kPi;
  const float theta = std::acos(std::fmax(-1.0f, std::fmin(1.0f, p.y / len)));
  const float u = phi / (2 * kPi), v = theta / kPi;
  return Sample(source, u * c[kScale], v * c[kScale + 1]);
}

// Maps a tangent in [−1, 1] linearly in angle to [−1, 1]: atan(1) × 4 / π = 1.
float face(float t) {
  return std::atan(t) * 4 / kPi;
}

// The dominant axis picks the face, and ties go to x, then y. Face centres sit at fx 1, 3, 5 and
// fy 1, 3, each face one unit either side, so the source holds a 3 × 2 grid of faces. fy is
// flipped into v.
float4 CubeMap(const Texture& source, const Texture& target, uint32_t x, uint32_t y, const float* c) {
  vec3 p;
  if (!hit(target, x, y, c, &p)) return {0, 0, 0, 1};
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
  return Sample(source, fx / 6, 1 - fy / 4);
}

void RunProjection(const filter_description& r, const Texture& source, Texture& target) {
  const auto c = ProjectionConstants(static_cast<float>(target.width), static_cast<float>(target.height),
                                     r.p0, r.p1, r.p2, r.p3);
  for (uint32_t y = 0; y < target.height; ++y)
    for (uint32_t x = 0; x < target.width; ++x)
      Store(target, x, y,
            r.type == 17 ? Equirectangular(source, target, x, y, c.data())
                         : CubeMap(source, target, x, y, c.data()));
}

}  // namespace

std::vector<uint8_t> Run(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h,
                         const std::vector<filter_description>& records, const std::vector<uint8_t>& in) {
  // Types 0..16 are kept anywhere. 17 and 18 are kept only at index 0 of the records, so {99, 17}
  // drops both records, and any other type is dropped.
  std::vector<const filter_description*> steps;
  for (size_t i = 0; i < records.size(); ++i) {
    const uint32_t type = records[i].type;
    if (type < 17 || (i == 0 && (type == 17 || type == 18))) steps.push_back(&records[i]);
  }
  std::vector<uint8_t> out(static_cast<size_t>(out_w) * out_h * 3, 0);
  // With nothing to run, the overlap of input and output is copied byte for byte and the rest
  // stays zero. An 8 × 8 input into 16 × 12 fills the left half of the top 8 rows.
  if (steps.empty()) {
    for (uint32_t y = 0; y < std::min(in_h, out_h); ++y)
      std::copy_n(in.begin() + static_cast<ptrdiff_t>(y) * in_w * 3, std::min(in_w, out_w) * 3,
                  out.begin() + static_cast<ptrdiff_t>(y) * out_w * 3);
    return out;
  }
  // Unpack: B, G, R bytes to RGBA texels through the UNORM store.
  Texture upload{in_w, in_h, std::vector<uint8_t>(static_cast<size_t>(in_w) * in_h * 4)};
  // B, G, R bytes become R, G, B texels with alpha 1, quantised by Store like every later texel.
  for (uint32_t y = 0; y < in_h; ++y)
    for (uint32_t x = 0; x < in_w; ++x) {
      const uint8_t* b = in.data() + (static_cast<size_t>(y) * in_w + x) * 3;
      Store(upload, x, y, {b[2] / 255.0f, b[1] / 255.0f, b[0] / 255.0f, 1.0f});
    }
  // a and b are target-sized. The first step resamples the upload onto a, and later steps
  // alternate between them, each reading the previous step's 8-bit texels.
  Texture a{out_w, out_h, std::vector<uint8_t>(static_cast<size_t>(out_w) * out_h * 4)};
  Texture b = a;
  const filter_description& first = *steps[0];
  if (first.type == 17 || first.type == 18)
    RunProjection(first, upload, a);
  else
    RunEffect(first, upload, a);
  Texture* current = &a;
  Texture* other = &b;
  for (size_t i = 1; i < steps.size(); ++i) {
    RunEffect(*steps[i], *current, *other);
    // After the swap, current always holds the latest result.
    std::swap(current, other);
  }
  // Pack: each channel v to the byte floor(v × 255 + 0.5).
  for (uint32_t y = 0; y < out_h; ++y)
    for (uint32_t x = 0; x < out_w; ++x) {
      // The texels already hold bytes, so the pack below gives each stored byte back, in B, G, R
      // order.
      const float4 c = TexelAt(*current, static_cast<int>(x), static_cast<int>(y));
      auto to_byte = [](float v) {
        return static_cast<uint8_t>(std::fmin(std::fmax(std::floor(v * 255 + 0.5f), 0.0f), 255.0f));
      };
      uint8_t* o = out.data() + (static_cast<size_t>(y) * out_w + x) * 3;
      o[0] = to_byte(c.z);
      o[1] = to_byte(c.y);
      o[2] = to_byte(c.x);
    }
  return out;
}

}  // namespace frozen_reference

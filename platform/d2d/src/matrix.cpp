// The matrix functions of the Direct2D library.
#include <cmath>
#include <numbers>

#include <d2d1.h>

// Builds a rotation by angle degrees about center in row-vector form: a point (x, y) goes to (x*c
// - y*s + dx, x*s + y*c + dy), and the translation keeps center fixed.
extern "C" void WINAPI D2D1MakeRotateMatrix(FLOAT angle, D2D1_POINT_2F center, D2D1_MATRIX_3X2_F* matrix) {
  if (!matrix) return;
  // Exact quarter turns keep axis-aligned pictures on whole pixels.
  float c, s;
  const float turns = angle / 90.0f;
  if (turns == std::floor(turns)) {
    static constexpr float kCos[] = {1, 0, -1, 0}, kSin[] = {0, 1, 0, -1};
    // C++ % keeps the sign of the dividend, so -90 degrees gives -1 % 4 = -1, and adding 4 before
    // a second % 4 yields quarter 3.
    const int q = ((static_cast<int>(turns) % 4) + 4) % 4;
    c = kCos[q];
    s = kSin[q];
  } else {
    const double radians = angle * std::numbers::pi / 180.0;
    c = static_cast<float>(std::cos(radians));
    s = static_cast<float>(std::sin(radians));
  }
  *matrix = {c, s, -s, c, center.x - center.x * c + center.y * s, center.y - center.x * s - center.y * c};
}

// Inverts the 2x2 part in double precision and carries the translation through it; a zero or
// non-finite determinant returns FALSE and leaves the matrix unchanged.
extern "C" BOOL WINAPI D2D1InvertMatrix(D2D1_MATRIX_3X2_F* matrix) {
  if (!matrix) return FALSE;
  const D2D1_MATRIX_3X2_F m = *matrix;
  const double det = static_cast<double>(m._11) * m._22 - static_cast<double>(m._12) * m._21;
  if (det == 0.0 || !std::isfinite(det)) return FALSE;
  const double i11 = m._22 / det, i12 = -m._12 / det, i21 = -m._21 / det, i22 = m._11 / det;
  *matrix = {static_cast<float>(i11),
             static_cast<float>(i12),
             static_cast<float>(i21),
             static_cast<float>(i22),
             static_cast<float>(-(m._31 * i11 + m._32 * i21)),
             static_cast<float>(-(m._31 * i12 + m._32 * i22))};
  return TRUE;
}

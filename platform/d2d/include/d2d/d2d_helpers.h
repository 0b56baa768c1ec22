// The D2D1:: helpers of the real headers that this system uses.
#pragma once

#include "d2d/d2d_interfaces.h"

namespace D2D1 {

inline D2D1_POINT_2F Point2F(FLOAT x = 0, FLOAT y = 0) {
  return {x, y};
}
inline D2D1_SIZE_F SizeF(FLOAT width = 0, FLOAT height = 0) {
  return {width, height};
}
inline D2D1_SIZE_U SizeU(UINT32 width = 0, UINT32 height = 0) {
  return {width, height};
}
inline D2D1_RECT_F RectF(FLOAT left = 0, FLOAT top = 0, FLOAT right = 0, FLOAT bottom = 0) {
  return {left, top, right, bottom};
}
inline D2D1_PIXEL_FORMAT PixelFormat(DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN,
                                     D2D1_ALPHA_MODE alphaMode = D2D1_ALPHA_MODE_UNKNOWN) {
  return {format, alphaMode};
}
inline D2D1_RENDER_TARGET_PROPERTIES RenderTargetProperties(
    D2D1_RENDER_TARGET_TYPE type = D2D1_RENDER_TARGET_TYPE_DEFAULT,
    D2D1_PIXEL_FORMAT pixelFormat = PixelFormat(), FLOAT dpiX = 0, FLOAT dpiY = 0,
    D2D1_RENDER_TARGET_USAGE usage = D2D1_RENDER_TARGET_USAGE_NONE,
    D2D1_FEATURE_LEVEL minLevel = D2D1_FEATURE_LEVEL_DEFAULT) {
  return {type, pixelFormat, dpiX, dpiY, usage, minLevel};
}
inline D2D1_HWND_RENDER_TARGET_PROPERTIES HwndRenderTargetProperties(
    HWND hwnd, D2D1_SIZE_U pixelSize = SizeU(),
    D2D1_PRESENT_OPTIONS presentOptions = D2D1_PRESENT_OPTIONS_NONE) {
  return {hwnd, pixelSize, presentOptions};
}
// Bitmaps default to 96 DPI, whereas RenderTargetProperties passes 0 DPI through unchanged.
inline D2D1_BITMAP_PROPERTIES BitmapProperties(D2D1_PIXEL_FORMAT pixelFormat = PixelFormat(),
                                               FLOAT dpiX = 96.0f, FLOAT dpiY = 96.0f) {
  return {pixelFormat, dpiX, dpiY};
}

class ColorF : public D2D1_COLOR_F {
 public:
  ColorF(FLOAT red, FLOAT green, FLOAT blue, FLOAT alpha = 1.0f) : D2D1_COLOR_F{red, green, blue, alpha} {}
};

class Matrix3x2F : public D2D1_MATRIX_3X2_F {
 public:
  // The identity: m11 and m22 are 1, with no shear and no translation.
  Matrix3x2F() : D2D1_MATRIX_3X2_F{1, 0, 0, 1, 0, 0} {}
  Matrix3x2F(FLOAT m11, FLOAT m12, FLOAT m21, FLOAT m22, FLOAT dx, FLOAT dy)
      : D2D1_MATRIX_3X2_F{m11, m12, m21, m22, dx, dy} {}

  static Matrix3x2F Identity() { return {}; }
  static Matrix3x2F Translation(FLOAT x, FLOAT y) { return {1, 0, 0, 1, x, y}; }
  // Keeps center fixed: with size 2 by 2 and center (10,10), dx = 10 - 2*10 = -10, so x = 10 maps
  // to 2*10 - 10 = 10.
  static Matrix3x2F Scale(D2D1_SIZE_F size, D2D1_POINT_2F center = Point2F()) {
    return {
        size.width, 0, 0, size.height, center.x - size.width * center.x, center.y - size.height * center.y};
  }
  static Matrix3x2F Rotation(FLOAT angle, D2D1_POINT_2F center = Point2F()) {
    Matrix3x2F m;
    // m starts as the identity but is fully written by the library call.
    D2D1MakeRotateMatrix(angle, center, &m);
    return m;
  }

  // a * b applies a, then b.
  friend Matrix3x2F operator*(const D2D1_MATRIX_3X2_F& a, const D2D1_MATRIX_3X2_F& b) {
    // Points are row vectors [x y 1] times the matrix, so the result's translation row is a's
    // translation carried through b's linear part plus b's own. Example: Translation(5,0) *
    // Scale(2,2) maps x = 1 to (1 + 5) * 2 = 12.
    return {a._11 * b._11 + a._12 * b._21,         a._11 * b._12 + a._12 * b._22,
            a._21 * b._11 + a._22 * b._21,         a._21 * b._12 + a._22 * b._22,
            a._31 * b._11 + a._32 * b._21 + b._31, a._31 * b._12 + a._32 * b._22 + b._32};
  }

  D2D1_POINT_2F TransformPoint(D2D1_POINT_2F p) const {
    // With Translation(3,4), the point (1,1) becomes (1 + 3, 1 + 4) = (4,5).
    return {p.x * _11 + p.y * _21 + _31, p.x * _12 + p.y * _22 + _32};
  }
};

}  // namespace D2D1

/*
 * Implements the Win32 rectangle helpers on RECT and POINT. A rectangle counts as empty when its
 * right is not past its left or its bottom is not below its top, and a null pointer counts as
 * empty too. Union and intersection lean on IsRectEmpty and SetRectEmpty to choose and report
 * their results.
 */
#include "win32/geometry.h"

#include <algorithm>

BOOL SetRect(LPRECT rc, int left, int top, int right, int bottom) {
  if (!rc) return FALSE;
  *rc = {left, top, right, bottom};
  return TRUE;
}

BOOL SetRectEmpty(LPRECT rc) { return SetRect(rc, 0, 0, 0, 0); }

// For example, {0,0,0,5} is empty because its width is zero.
BOOL IsRectEmpty(const RECT* rc) { return !rc || rc->right <= rc->left || rc->bottom <= rc->top; }

BOOL EqualRect(const RECT* a, const RECT* b) {
  if (!a || !b) return FALSE;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL CopyRect(LPRECT dst, const RECT* src) {
  if (!dst || !src) return FALSE;
  *dst = *src;
  return TRUE;
}

BOOL OffsetRect(LPRECT rc, int dx, int dy) {
  if (!rc) return FALSE;
  rc->left += dx;
  rc->right += dx;
  rc->top += dy;
  rc->bottom += dy;
  return TRUE;
}

BOOL InflateRect(LPRECT rc, int dx, int dy) {
  if (!rc) return FALSE;
  // A negative dx or dy shrinks the rectangle instead.
  rc->left -= dx;
  rc->right += dx;
  rc->top -= dy;
  rc->bottom += dy;
  return TRUE;
}

BOOL PtInRect(const RECT* rc, POINT pt) {
  // Half-open: a point on the right or bottom edge is outside, so {0,0,10,10} holds (9,9) but not
  // (10,5).
  return rc && pt.x >= rc->left && pt.x < rc->right && pt.y >= rc->top && pt.y < rc->bottom;
}

BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  const bool a_empty = IsRectEmpty(a), b_empty = IsRectEmpty(b);
  // Empty inputs are ignored, so the union of {0,0,0,0} and {2,2,4,4} is {2,2,4,4}.
  if (a_empty && b_empty) {
    SetRectEmpty(dst);
    return FALSE;
  }
  if (a_empty) {
    *dst = *b;
    return TRUE;
  }
  if (b_empty) {
    *dst = *a;
    return TRUE;
  }
  *dst = {std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
          std::max(a->bottom, b->bottom)};
  return TRUE;
}

BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b) {
  if (!dst || !a || !b) return FALSE;
  // For example, {0,0,10,10} and {5,5,20,20} give {5,5,10,10}; disjoint inputs give an empty
  // rectangle and FALSE.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) {
    SetRectEmpty(dst);
    return FALSE;
  }
  *dst = r;
  return TRUE;
}

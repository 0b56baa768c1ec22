// CRefTime: a REFERENCE_TIME (100 ns units) with millisecond helpers.
#pragma once

#include <dshow.h>

// Converts between milliseconds and 100 ns units; CRefTime converts implicitly to and from
// REFERENCE_TIME, so it mixes with plain time arithmetic.
inline constexpr LONGLONG MILLISECONDS = 1000;
inline constexpr LONGLONG NANOSECONDS = 1000000000;
// Ten million units per second, so UNITS / MILLISECONDS is 10,000 units per millisecond.
inline constexpr LONGLONG UNITS = NANOSECONDS / 100;

class CRefTime {
 public:
  CRefTime() = default;
  // The product is a LONGLONG, so a large LONG cannot overflow: 250 ms becomes 2,500,000.
  explicit CRefTime(LONG msecs) : m_time(msecs * (UNITS / MILLISECONDS)) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}         // NOLINT: converts as the time it holds
  operator REFERENCE_TIME() const { return m_time; }  // NOLINT

  CRefTime& operator=(const REFERENCE_TIME& rt) {
    m_time = rt;
    return *this;
  }
  CRefTime& operator+=(const CRefTime& rt) {
    m_time += rt.m_time;
    return *this;
  }
  CRefTime& operator-=(const CRefTime& rt) {
    m_time -= rt.m_time;
    return *this;
  }
  // Division truncates toward zero: 15,999 units gives 1 ms.
  LONG Millisecs() const { return static_cast<LONG>(m_time / (UNITS / MILLISECONDS)); }
  LONGLONG GetUnits() const { return m_time; }

  REFERENCE_TIME m_time = 0;
};

// CSourceSeeking on its own: formats, capabilities, positions, rate and the Change* calls.

#include <gtest/gtest.h>

#include "graph_fixtures.h"

namespace {

// Concrete CSourceSeeking whose ChangeStart, ChangeStop and ChangeRate hooks only count their
// calls, so each test can tell which setter paths reached them.
class Seeker : public CSourceSeeking {
 public:
  Seeker() : CSourceSeeking("Seeker", nullptr, nullptr, &lock_) {}
  int starts = 0;
  int stops = 0;
  int rates = 0;
  // Writes the protected m_rtDuration directly, giving GetAvailable a known latest position to
  // report.
  void SetDuration(REFERENCE_TIME d) { m_rtDuration = d; }

 protected:
  HRESULT ChangeStart() override {
    ++starts;
    return S_OK;
  }
  HRESULT ChangeStop() override {
    ++stops;
    return S_OK;
  }
  HRESULT ChangeRate() override {
    ++rates;
    return S_OK;
  }

 private:
  CCritSec lock_;
};

// A fresh object is expected to report stop and duration both at the largest LONGLONG and a rate
// of 1.0. GetCurrentPosition should return E_NOTIMPL, and the capabilities should be exactly these
// five bits, so CanGetCurrentPos and CanPlayBackwards are absent.
TEST(SourceSeeking, DefaultsAsDocumented) {
  Seeker s;
  LONGLONG stop = 0, duration = 0, current = 0;
  ASSERT_EQ(s.GetStopPosition(&stop), S_OK);
  ASSERT_EQ(s.GetDuration(&duration), S_OK);
  EXPECT_EQ(stop, 0x7FFFFFFFFFFFFFFFLL);
  EXPECT_EQ(duration, stop);
  EXPECT_EQ(s.GetCurrentPosition(&current), E_NOTIMPL);
  double rate = 0;
  ASSERT_EQ(s.GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  DWORD caps = 0;
  ASSERT_EQ(s.GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, DWORD{AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                        AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration});
}

// Only TIME_FORMAT_MEDIA_TIME is accepted. Queries about any other format give S_FALSE, while
// SetTimeFormat and ConvertTimeFormat give E_INVALIDARG.
TEST(SourceSeeking, OnlyMediaTimeIsSpoken) {
  Seeker s;
  GUID format = GUID_NULL;
  ASSERT_EQ(s.GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  ASSERT_EQ(s.QueryPreferredFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  EXPECT_EQ(s.IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(s.IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(s.IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(s.SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(s.SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
  LONGLONG target = 0;
  // A null source format counts as the current format, media time, so 42 converts to itself.
  EXPECT_EQ(s.ConvertTimeFormat(&target, nullptr, 42, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(target, 42);
  EXPECT_EQ(s.ConvertTimeFormat(&target, &TIME_FORMAT_FRAME, 42, nullptr), E_INVALIDARG);
  // The unary plus turns each captureless lambda into a plain function pointer, so the braced list
  // has a single element type to deduce; every out-pointer left null must give E_POINTER.
  for (auto* null_call :
       {+[](Seeker& x) { return x.GetTimeFormat(nullptr); },
        +[](Seeker& x) { return x.GetDuration(nullptr); },
        +[](Seeker& x) { return x.GetStopPosition(nullptr); },
        +[](Seeker& x) { return x.GetCapabilities(nullptr); }, +[](Seeker& x) { return x.GetRate(nullptr); },
        +[](Seeker& x) { return x.ConvertTimeFormat(nullptr, nullptr, 0, nullptr); }})
    EXPECT_EQ(null_call(s), E_POINTER);
}

// Each case gives the bits asked for, the expected result and the bits left in caps. A partly
// supported request keeps only the supported bit and gives S_FALSE, and a request with no
// supported bit is cleared to 0 with E_FAIL.
TEST(SourceSeeking, CheckCapabilitiesKeepsWhatIsSupported) {
  Seeker s;
  struct Case {
    DWORD asked;
    HRESULT result;
    DWORD kept;
  };
  for (const Case& c :
       {Case{AM_SEEKING_CanSeekAbsolute, S_OK, AM_SEEKING_CanSeekAbsolute},
        Case{AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards, S_FALSE, AM_SEEKING_CanSeekAbsolute},
        Case{AM_SEEKING_CanPlayBackwards, E_FAIL, 0}}) {
    DWORD caps = c.asked;
    EXPECT_EQ(s.CheckCapabilities(&caps), c.result);
    EXPECT_EQ(caps, c.kept);
  }
}

// Traced from start 100, stop 1000: relative gives 100+50=150 and 1000-100=900, and incremental
// stop adds 50 to the new start 300, giving 350. Rejected cases leave both positions as they were
// and call no Change* hook.
TEST(SourceSeeking, SetPositionsByFlags) {
  struct Case {
    const char* name;
    LONGLONG current;
    DWORD currentFlags;
    LONGLONG stop;
    DWORD stopFlags;
    HRESULT result;
    LONGLONG expectStart;
    LONGLONG expectStop;
    int starts;
    int stops;
  };
  // Each case starts from start 100, stop 1000.
  const Case cases[] = {
      {"absolute both", 200, AM_SEEKING_AbsolutePositioning, 900, AM_SEEKING_AbsolutePositioning, S_OK, 200,
       900, 1, 1},
      {"relative both", 50, AM_SEEKING_RelativePositioning, -100, AM_SEEKING_RelativePositioning, S_OK, 150,
       900, 1, 1},
      {"incremental stop", 300, AM_SEEKING_AbsolutePositioning, 50, AM_SEEKING_IncrementalPositioning, S_OK,
       300, 350, 1, 1},
      {"start only", 400, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning, S_OK, 400, 1000, 1, 0},
      {"stop only", 0, AM_SEEKING_NoPositioning, 500, AM_SEEKING_AbsolutePositioning, S_OK, 100, 500, 0, 1},
      {"incremental start", 10, AM_SEEKING_IncrementalPositioning, 0, 0, E_INVALIDARG, 100, 1000, 0, 0},
      {"negative start", -10, AM_SEEKING_AbsolutePositioning, 0, 0, E_INVALIDARG, 100, 1000, 0, 0},
      {"stop before start", 500, AM_SEEKING_AbsolutePositioning, 400, AM_SEEKING_AbsolutePositioning,
       E_INVALIDARG, 100, 1000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seeker s;
    LONGLONG start = 100, stop = 1000;
    ASSERT_EQ(s.SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
              S_OK);
    // Clears the counts from the setup call, so only the call under test is measured.
    s.starts = s.stops = 0;
    LONGLONG current = c.current, newStop = c.stop;
    EXPECT_EQ(s.SetPositions(&current, c.currentFlags, &newStop, c.stopFlags), c.result);
    LONGLONG gotStart = 0, gotStop = 0;
    ASSERT_EQ(s.GetPositions(&gotStart, &gotStop), S_OK);
    EXPECT_EQ(gotStart, c.expectStart);
    EXPECT_EQ(gotStop, c.expectStop);
    EXPECT_EQ(s.starts, c.starts);
    EXPECT_EQ(s.stops, c.stops);
  }
}

// A null current pointer with a positioning flag gives E_POINTER. With ReturnTime the resulting
// start is written back through the pointer: from a start of 0 the first relative call leaves 10
// in start, and the second adds 10 again to give 20.
TEST(SourceSeeking, ReturnTimeAndNullPositions) {
  Seeker s;
  LONGLONG start = 10;
  EXPECT_EQ(s.SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_POINTER);
  ASSERT_EQ(s.SetPositions(&start, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime, nullptr, 0), S_OK);
  ASSERT_EQ(s.SetPositions(&start, AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime, nullptr, 0), S_OK);
  EXPECT_EQ(start, 20);
}

// A valid rate reaches ChangeRate once, while a zero rate is refused and leaves the rate at 2.0.
// GetAvailable reports 0 up to the set duration of 5000, and preroll is 0.
TEST(SourceSeeking, RateAndAvailability) {
  Seeker s;
  s.SetDuration(5000);
  EXPECT_EQ(s.SetRate(2.0), S_OK);
  EXPECT_EQ(s.rates, 1);
  EXPECT_EQ(s.SetRate(0.0), E_INVALIDARG);
  double rate = 0;
  ASSERT_EQ(s.GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  LONGLONG earliest = -1, latest = -1;
  ASSERT_EQ(s.GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, 5000);
  LONGLONG preroll = -1;
  ASSERT_EQ(s.GetPreroll(&preroll), S_OK);
  EXPECT_EQ(preroll, 0);
}

}  // namespace

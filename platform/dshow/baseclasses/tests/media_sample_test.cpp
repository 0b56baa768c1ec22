// CMediaSample: times, lengths, flags, the attached media type and IMediaSample2 properties.

#include <gtest/gtest.h>

#include <cstddef>

#include "graph_fixtures.h"

namespace {

// Each test gets one sample from a committed allocator that holds exactly one buffer, so any
// second blocking GetBuffer in a test would wait for sample_ to come back.
class MediaSample : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateMemoryAllocator(&alloc_), S_OK);
    // The fields are cBuffers, cbBuffer, cbAlign and cbPrefix: one 64-byte buffer with alignment 1
    // and no prefix, which is why GetSize and cbBuffer later report 64.
    ALLOCATOR_PROPERTIES want{1, 64, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(alloc_->SetProperties(&want, &actual), S_OK);
    ASSERT_EQ(alloc_->Commit(), S_OK);
    ASSERT_EQ(alloc_->GetBuffer(&sample_, nullptr, nullptr, 0), S_OK);
  }
  void TearDown() override {
    // The sample goes back to the allocator before the fixture drops its own allocator reference.
    sample_->Release();
    alloc_->Release();
  }
  IMemAllocator* alloc_ = nullptr;
  IMediaSample* sample_ = nullptr;
};

TEST_F(MediaSample, TimesAsSet) {
  REFERENCE_TIME start = 0, stop = 0;
  // A fresh sample carries no stream time at all.
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);

  REFERENCE_TIME t0 = 100, t1 = 200;
  ASSERT_EQ(sample_->SetTime(&t0, &t1), S_OK);
  EXPECT_EQ(sample_->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(start, 100);
  EXPECT_EQ(stop, 200);

  // With a start but no stop, GetTime answers VFW_S_NO_STOP_TIME and reports a stop of start + 1,
  // so 100 gives 101.
  ASSERT_EQ(sample_->SetTime(&t0, nullptr), S_OK);
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(stop, 101);

  // A null start clears the time entirely, and a null output pointer is rejected before any time
  // is read.
  ASSERT_EQ(sample_->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample_->GetTime(nullptr, &stop), E_POINTER);

  LONGLONG m0 = 7, m1 = 9;
  // Media times are kept apart from stream times; m0 and m1 already hold 7 and 9, yet the unset
  // media time is still reported as an error.
  EXPECT_EQ(sample_->GetMediaTime(&m0, &m1), VFW_E_MEDIA_TIME_NOT_SET);
  ASSERT_EQ(sample_->SetMediaTime(&m0, &m1), S_OK);
  LONGLONG g0 = 0, g1 = 0;
  EXPECT_EQ(sample_->GetMediaTime(&g0, &g1), S_OK);
  EXPECT_EQ(g0, 7);
  EXPECT_EQ(g1, 9);
}

TEST_F(MediaSample, ActualLengthStaysWithinTheBuffer) {
  struct Case {
    LONG length;
    HRESULT result;
  };
  // Each case first resets the length to 10, so a rejected length can be seen to leave 10 in
  // place; 0 through 64, the buffer size, are accepted, and 65 or a negative length overflow.
  for (const Case& c :
       {Case{0, S_OK}, Case{64, S_OK}, Case{65, VFW_E_BUFFER_OVERFLOW}, Case{-1, VFW_E_BUFFER_OVERFLOW}}) {
    SCOPED_TRACE(c.length);
    ASSERT_EQ(sample_->SetActualDataLength(10), S_OK);
    EXPECT_EQ(sample_->SetActualDataLength(c.length), c.result);
    EXPECT_EQ(sample_->GetActualDataLength(), c.result == S_OK ? c.length : 10);
  }
  // GetSize reports the buffer capacity, which no SetActualDataLength call changes.
  EXPECT_EQ(sample_->GetSize(), 64);
}

TEST_F(MediaSample, FlagsToggle) {
  struct Flag {
    // Pointers to member functions pair each setter with its getter, so one loop body checks all
    // three flags.
    HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
    HRESULT (STDMETHODCALLTYPE IMediaSample::*get)();
  };
  for (const Flag& f : {Flag{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
                        Flag{&IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
                        Flag{&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity}}) {
    // Getters answer S_FALSE for a clear flag and S_OK for a set one; every flag starts clear and
    // can be cleared again.
    EXPECT_EQ((sample_->*f.get)(), S_FALSE);
    (sample_->*f.set)(TRUE);
    EXPECT_EQ((sample_->*f.get)(), S_OK);
    (sample_->*f.set)(FALSE);
    EXPECT_EQ((sample_->*f.get)(), S_FALSE);
  }
}

TEST_F(MediaSample, MediaTypeIsCopiedInAndOut) {
  // A non-null value is planted first so the test sees GetMediaType write nullptr when no type is
  // attached.
  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(sample_->GetMediaType(nullptr), E_POINTER);

  CMediaType mt = fixtures::MakeType(MEDIASUBTYPE_RGB24);
  BYTE format[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(mt.SetFormat(format, sizeof(format)));
  ASSERT_EQ(sample_->SetMediaType(&mt), S_OK);
  mt.ResetFormatBuffer();  // the sample holds its own copy
  // GetMediaType hands back a separately allocated type whose format bytes survive the reset
  // above; the caller frees it with DeleteMediaType.
  ASSERT_EQ(sample_->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->subtype, MEDIASUBTYPE_RGB24);
  ASSERT_EQ(got->cbFormat, sizeof(format));
  EXPECT_EQ(got->pbFormat[7], 8);
  DeleteMediaType(got);

  // A null type detaches whatever type was attached.
  ASSERT_EQ(sample_->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(sample_->GetMediaType(&got), S_FALSE);
}

TEST_F(MediaSample, PropertiesRoundTripThroughIMediaSample2) {
  IMediaSample2* sample2 = nullptr;
  // The same sample answers IMediaSample2; that extra reference is released at the end.
  ASSERT_EQ(sample_->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2)), S_OK);
  REFERENCE_TIME t0 = 10, t1 = 20;
  sample_->SetTime(&t0, &t1);
  sample_->SetSyncPoint(TRUE);
  sample_->SetActualDataLength(12);

  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.tStart, 10);
  EXPECT_EQ(props.tStop, 20);
  EXPECT_EQ(props.lActual, 12);
  EXPECT_EQ(props.cbBuffer, 64);
  // Setting both times sets TIMEVALID and STOPVALID, and the sync point shows up as
  // AM_SAMPLE_SPLICEPOINT.
  EXPECT_EQ(props.dwSampleFlags, DWORD{AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT});
  EXPECT_EQ(props.dwStreamId, DWORD{AM_STREAM_MEDIA});

  props.tStart = 30;
  props.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_DATADISCONTINUITY;
  props.lActual = 5;
  // Only the bytes before pbBuffer are passed, so the buffer pointer field and anything after it
  // are not handed to SetProperties.
  constexpr DWORD upToBuffer = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
  // The new flags replace the old ones: without STOPVALID there is no stop time, without
  // SPLICEPOINT the sync point is cleared, and DATADISCONTINUITY sets the discontinuity.
  ASSERT_EQ(sample2->SetProperties(upToBuffer, reinterpret_cast<BYTE*>(&props)), S_OK);
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(sample_->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 30);
  EXPECT_EQ(sample_->IsDiscontinuity(), S_OK);
  EXPECT_EQ(sample_->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample_->GetActualDataLength(), 5);

  props.lActual = 65;
  // A length of 65 is past the 64-byte buffer, so the whole call fails and the length set earlier
  // stays.
  EXPECT_EQ(sample2->SetProperties(upToBuffer, reinterpret_cast<BYTE*>(&props)), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample_->GetActualDataLength(), 5);  // unchanged
  // A size larger than the structure is rejected.
  EXPECT_EQ(sample2->GetProperties(sizeof(props) + 1, reinterpret_cast<BYTE*>(&props)), E_INVALIDARG);
  sample2->Release();
}

}  // namespace

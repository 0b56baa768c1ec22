// CMediaType and the AM_MEDIA_TYPE helpers: deep copies of format blocks and pUnk references,
// comparison and partial matching, format-buffer management, and the owners that free them.
// Leaks and double frees show under the sanitizer build.
#include <streams.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// An IUnknown that only counts, to watch the references media types take on pUnk.
class CountingUnknown : public IUnknown {
 public:
  // Queries for other interfaces are never expected; ppv is cleared so a caller cannot use a stale
  // pointer.
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // AddRef and Release only move the counter and never delete, so the object can live on the stack
  // and refs shows the net references held on it.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  ULONG refs = 0;
};

// Builds a byte vector from int literals, narrowing each value to a BYTE.
std::vector<BYTE> bytes(std::initializer_list<int> values) {
  std::vector<BYTE> out;
  for (int v : values) out.push_back(static_cast<BYTE>(v));
  return out;
}

// Makes an RGB24 video type with a VideoInfo format block holding the given bytes; the tests rely
// on SetFormat keeping its own copy, since the vector dies when this returns, and a failed
// SetFormat fails the calling test.
CMediaType video_type(std::vector<BYTE> format) {
  CMediaType mt(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&FORMAT_VideoInfo);
  EXPECT_TRUE(mt.SetFormat(format.data(), static_cast<ULONG>(format.size())));
  return mt;
}

// A default type has a null major type and so is not valid, yet reports fixed one-byte samples;
// setting any major type makes it valid.
TEST(CMediaType, StartsEmptyWithOneByteFixedSamples) {
  CMediaType mt;
  EXPECT_FALSE(mt.IsValid());
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 1u);
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_EQ(mt.FormatLength(), 0u);
  EXPECT_EQ(*mt.FormatType(), GUID_NULL);
  EXPECT_TRUE(CMediaType(&MEDIATYPE_Audio).IsValid());
}

// Copy construction, assignment and construction from a plain AM_MEDIA_TYPE each take a pUnk
// reference: one held for the original plus three copies gives 4, and leaving the block brings it
// back to 1.
TEST(CMediaType, CopiesOwnTheirFormatBlockAndReferencePUnk) {
  CountingUnknown unk;
  CMediaType original = video_type(bytes({1, 2, 3, 4}));
  original.pUnk = &unk;
  // This manual AddRef stands for the original's own reference, which FreeMediaType drops at the
  // end.
  unk.AddRef();
  {
    CMediaType copy(original);
    CMediaType assigned;
    assigned = original;
    CMediaType from_plain(static_cast<const AM_MEDIA_TYPE&>(original));
    EXPECT_EQ(unk.refs, 4u);
    for (CMediaType* c : {&copy, &assigned, &from_plain}) {
      // Each copy has a distinct block, yet equal bytes still compare equal.
      EXPECT_NE(c->Format(), original.Format());
      EXPECT_TRUE(*c == original);
    }
    // Writing into a copy's block leaves the original untouched, and equality then follows the
    // differing bytes.
    copy.Format()[0] = 9;
    EXPECT_EQ(original.Format()[0], 1);
    EXPECT_FALSE(copy == original);
  }
  EXPECT_EQ(unk.refs, 1u);

  // Assigning over a type with a block of its own frees that block; assigning to itself keeps it.
  CMediaType target = video_type(bytes({7, 7}));
  // The target's 2-byte block is replaced by a 4-byte copy, and the target now holds a second pUnk
  // reference.
  target = original;
  EXPECT_EQ(target.FormatLength(), 4u);
  BYTE* block = target.Format();
  CMediaType& same = target;
  // Self-assignment keeps the same block and takes no extra reference, so the count stays at 2.
  target = same;
  EXPECT_EQ(target.Format(), block);
  EXPECT_EQ(unk.refs, 2u);
  // InitMediaType drops the target's pUnk reference, taking the count from 2 to 1.
  target.InitMediaType();
  EXPECT_EQ(unk.refs, 1u);
  // FreeMediaType frees the original's block and releases its pUnk, taking the count to 0.
  FreeMediaType(original);
  EXPECT_EQ(unk.refs, 0u);
}

TEST(CMediaType, MovesHandTheBlockOver) {
  CMediaType source = video_type(bytes({5, 6}));
  BYTE* block = source.Format();
  // Moving hands over the block pointer itself, and the source is left with no format.
  CMediaType moved(std::move(source));
  EXPECT_EQ(moved.Format(), block);
  EXPECT_EQ(source.Format(), nullptr);  // NOLINT: checking the moved-from state
  CMediaType target = video_type(bytes({1}));
  // Move assignment takes the 2-byte block and lets go of the target's own 1-byte block.
  target = std::move(moved);
  EXPECT_EQ(target.Format(), block);
  EXPECT_EQ(target.FormatLength(), 2u);
}

TEST(CMediaType, EqualityLooksAtTypesAndFormatBytesOnly) {
  const CMediaType base = video_type(bytes({1, 2, 3}));
  struct Case {
    const char* change;
    void (*apply)(CMediaType&);
    bool equal;
  };
  // Each case applies one change to a copy of base: sample size and temporal compression leave
  // equality intact, while any change to the major type, subtype, format type or format bytes
  // breaks it.
  const Case cases[] = {
      {"nothing", [](CMediaType&) {}, true},
      {"sample size", [](CMediaType& m) { m.SetSampleSize(4096); }, true},
      {"temporal compression", [](CMediaType& m) { m.SetTemporalCompression(TRUE); }, true},
      {"major type", [](CMediaType& m) { m.SetType(&MEDIATYPE_Audio); }, false},
      {"subtype", [](CMediaType& m) { m.SetSubtype(&MEDIASUBTYPE_RGB32); }, false},
      {"format type", [](CMediaType& m) { m.SetFormatType(&FORMAT_VideoInfo2); }, false},
      {"format byte", [](CMediaType& m) { m.Format()[2] = 0; }, false},
      {"format length", [](CMediaType& m) { m.ReallocFormatBuffer(2); }, false},
      {"no format", [](CMediaType& m) { m.ResetFormatBuffer(); }, false},
  };
  for (const Case& c : cases) {
    CMediaType other(base);
    c.apply(other);
    // Both operators are checked, so != must be the exact negation of ==.
    EXPECT_EQ(other == base, c.equal) << c.change;
    EXPECT_EQ(other != base, !c.equal) << c.change;
  }
}

TEST(CMediaType, PartialTypesMatchOnWhatTheySpecify) {
  const CMediaType full = video_type(bytes({1, 2, 3}));
  struct Case {
    const char* partial;
    GUID major, sub, format;
    std::vector<BYTE> block;
    bool matches;
    // The table counts a type as partially specified exactly when its major type or its format
    // type is GUID_NULL; a null subtype alone, as in the "format with same bytes" case, does not
    // count.
    bool partially_specified;
  };
  // GUID_NULL fields in the partial type act as wildcards; a set format type also needs a matching
  // block, so a VideoInfo type with no bytes fails against the 3-byte block.
  const Case cases[] = {
      {"empty", GUID_NULL, GUID_NULL, GUID_NULL, {}, true, true},
      {"major only", MEDIATYPE_Video, GUID_NULL, GUID_NULL, {}, true, true},
      {"other major", MEDIATYPE_Audio, GUID_NULL, GUID_NULL, {}, false, true},
      {"major and subtype", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, GUID_NULL, {}, true, true},
      {"other subtype", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, GUID_NULL, {}, false, true},
      {"format with same bytes", MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo, bytes({1, 2, 3}), true, false},
      {"format with other bytes", MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo, bytes({1, 2, 4}), false,
       false},
      {"format type without block", MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo, {}, false, false},
      {"format only", GUID_NULL, GUID_NULL, FORMAT_VideoInfo, bytes({1, 2, 3}), true, true},
  };
  for (const Case& c : cases) {
    CMediaType partial;
    partial.SetType(&c.major);
    partial.SetSubtype(&c.sub);
    partial.SetFormatType(&c.format);
    // A mutable copy is made so SetFormat can be given its data; an empty block leaves the partial
    // type with no format.
    std::vector<BYTE> block = c.block;
    if (!block.empty()) partial.SetFormat(block.data(), static_cast<ULONG>(block.size()));
    EXPECT_EQ(full.MatchesPartial(&partial) != FALSE, c.matches) << c.partial;
    EXPECT_EQ(partial.IsPartiallySpecified() != FALSE, c.partially_specified) << c.partial;
  }
  // A null partial type never matches, and a type with every field set is not partial.
  EXPECT_FALSE(full.MatchesPartial(nullptr));
  EXPECT_FALSE(full.IsPartiallySpecified());
}

TEST(CMediaType, SampleSizeZeroMeansVariable) {
  CMediaType mt(&MEDIATYPE_Video);
  // Any nonzero sample size means fixed-size samples; zero means variable size.
  mt.SetSampleSize(6220800);
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 6220800u);
  mt.SetSampleSize(0);
  EXPECT_FALSE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 0u);
  mt.SetSampleSize(4);
  // SetVariableSize also zeroes the sample size, so the 4 set just before is gone.
  mt.SetVariableSize();
  EXPECT_EQ(mt.GetSampleSize(), 0u);
}

TEST(CMediaType, FormatBuffersAreReusedGrownAndReplaced) {
  CMediaType mt;
  // Allocating the same size again returns the block already held.
  BYTE* block = mt.AllocFormatBuffer(88);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(mt.FormatLength(), 88u);
  EXPECT_EQ(mt.AllocFormatBuffer(88), block);  // same size: the same block

  std::memset(block, 0x5A, 88);
  // Reallocating keeps the contents up to the smaller of the old and new lengths: all 88 bytes
  // when growing to 112, and the first 10 when shrinking.
  BYTE* grown = mt.ReallocFormatBuffer(112);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(mt.FormatLength(), 112u);
  for (int i = 0; i < 88; ++i) ASSERT_EQ(grown[i], 0x5A) << i;
  BYTE* shrunk = mt.ReallocFormatBuffer(10);
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(shrunk[9], 0x5A);

  // A format copied from inside the type's own block survives the block being replaced.
  EXPECT_TRUE(mt.SetFormat(mt.Format() + 2, 4));
  EXPECT_EQ(mt.FormatLength(), 4u);
  EXPECT_EQ(mt.Format()[3], 0x5A);

  // A null source fails and leaves the existing 4-byte format in place.
  EXPECT_FALSE(mt.SetFormat(nullptr, 4));
  EXPECT_EQ(mt.FormatLength(), 4u);
  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_EQ(mt.FormatLength(), 0u);
}

TEST(MediaTypeHelpers, CreateAndDeleteCopyEverythingAndFreeEverything) {
  CountingUnknown unk;
  CMediaType source = video_type(bytes({1, 2, 3, 4, 5}));
  source.pUnk = &unk;
  unk.AddRef();

  // CreateMediaType allocates a new structure with its own format copy and a pUnk reference,
  // taking the count from 1 to 2; DeleteMediaType frees both.
  AM_MEDIA_TYPE* created = CreateMediaType(&source);
  ASSERT_NE(created, nullptr);
  EXPECT_NE(created->pbFormat, source.pbFormat);
  EXPECT_EQ(created->cbFormat, 5u);
  EXPECT_EQ(std::memcmp(created->pbFormat, source.pbFormat, 5), 0);
  EXPECT_EQ(created->majortype, MEDIATYPE_Video);
  EXPECT_EQ(unk.refs, 2u);
  DeleteMediaType(created);
  EXPECT_EQ(unk.refs, 1u);

  // Both helpers take null: deleting does nothing, and creating yields null.
  DeleteMediaType(nullptr);
  EXPECT_EQ(CreateMediaType(nullptr), nullptr);
  // pUnk is cleared so that source's destructor, which releases pUnk as the copies' destructors
  // did, does not drop the reference the manual Release just dropped.
  source.pUnk = nullptr;
  unk.Release();
}

TEST(MediaTypeHelpers, CopyAndFreeHandleOddInputs) {
  AM_MEDIA_TYPE target{};
  AM_MEDIA_TYPE source{};
  EXPECT_EQ(CopyMediaType(nullptr, &source), E_POINTER);
  EXPECT_EQ(CopyMediaType(&target, nullptr), E_POINTER);

  // A length with no block behind it copies as no block.
  source.majortype = MEDIATYPE_Audio;
  source.cbFormat = 18;
  // A nonzero cbFormat with a null pbFormat copies as no format at all, with length 0.
  EXPECT_EQ(CopyMediaType(&target, &source), S_OK);
  EXPECT_EQ(target.pbFormat, nullptr);
  EXPECT_EQ(target.cbFormat, 0u);
  EXPECT_EQ(target.majortype, MEDIATYPE_Audio);

  // Freeing twice is harmless; a block is freed even when its length says 0.
  target.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(8));
  // FreeMediaType frees pbFormat even though cbFormat is 0 and nulls it, so the second call finds
  // nothing to free.
  FreeMediaType(target);
  FreeMediaType(target);
  EXPECT_EQ(target.pbFormat, nullptr);
}

TEST(MediaTypeHelpers, AudioTypesFromAWaveHeader) {
  struct Case {
    const char* name;
    WORD tag;
    WORD cb_size;
    GUID subtype;
  };
  // The subtype comes from the format tag, or from SubFormat for WAVE_FORMAT_EXTENSIBLE; the
  // sample size comes from nBlockAlign 8; the format length is sizeof(WAVEFORMATEX) plus cbSize,
  // for example 18 + 22 = 40 bytes for the extensible case.
  const Case cases[] = {
      {"PCM", WAVE_FORMAT_PCM, 0, MEDIASUBTYPE_PCM},
      {"float", WAVE_FORMAT_IEEE_FLOAT, 0, MEDIASUBTYPE_IEEE_FLOAT},
      {"MP3", WAVE_FORMAT_MPEGLAYER3, MPEGLAYER3_WFX_EXTRA_BYTES, MEDIASUBTYPE_MP3},
      {"extensible float", WAVE_FORMAT_EXTENSIBLE, 22, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT},
  };
  for (const Case& c : cases) {
    WAVEFORMATEXTENSIBLE wfx{};
    wfx.Format.wFormatTag = c.tag;
    wfx.Format.nChannels = 2;
    wfx.Format.nSamplesPerSec = 48000;
    wfx.Format.nBlockAlign = 8;
    wfx.Format.cbSize = c.cb_size;
    // SubFormat is set in every case, but only the extensible case's cbSize of 22 brings it into
    // the copied format.
    wfx.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    CMediaType mt;
    ASSERT_EQ(CreateAudioMediaType(&wfx.Format, &mt, TRUE), S_OK) << c.name;
    EXPECT_EQ(*mt.Type(), MEDIATYPE_Audio) << c.name;
    EXPECT_EQ(*mt.Subtype(), c.subtype) << c.name;
    EXPECT_EQ(*mt.FormatType(), FORMAT_WaveFormatEx) << c.name;
    EXPECT_EQ(mt.GetSampleSize(), 8u) << c.name;
    EXPECT_EQ(mt.FormatLength(), sizeof(WAVEFORMATEX) + c.cb_size) << c.name;
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(mt.Format())->nSamplesPerSec, 48000u) << c.name;
  }
  CMediaType no_format;
  // The fields in order are the tag, 1 channel, 8000 Hz, 16000 bytes per second, a block align of
  // 2, 16 bits and a cbSize of 0.
  WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  // FALSE builds the type without attaching a format block.
  ASSERT_EQ(CreateAudioMediaType(&pcm, &no_format, FALSE), S_OK);
  EXPECT_EQ(no_format.Format(), nullptr);
  EXPECT_EQ(CreateAudioMediaType(nullptr, &no_format, TRUE), E_POINTER);
}

TEST(MediaTypeOwners, FreeWhatTheyHold) {
  CMediaType source = video_type(bytes({1, 2, 3}));
  CountingUnknown unk;
  source.pUnk = &unk;
  unk.AddRef();
  {
    // MediaTypePtr owns a created structure, and ScopedMediaType owns one filled in place; each
    // holds a pUnk reference, giving 1 + 2 = 3, and both are freed at the closing brace.
    dshow::MediaTypePtr owned(CreateMediaType(&source));
    ASSERT_TRUE(owned);
    dshow::ScopedMediaType filled;
    ASSERT_EQ(CopyMediaType(filled.get(), &source), S_OK);
    EXPECT_EQ(filled->cbFormat, 3u);
    EXPECT_EQ(unk.refs, 3u);
  }
  EXPECT_EQ(unk.refs, 1u);
  // unk is declared after source and so is destroyed first; clearing pUnk keeps source's
  // destructor from calling into it.
  source.pUnk = nullptr;
}

}  // namespace

/*
 * Exercises CSharedMemory, a ring of fixed-capacity slots in a named mapping shared by one writer
 * and one or more reader attachments. A writer calls Open, and readers attach with OpenExisting.
 * GetWriteSlot and GetReadSlot hand out CSharedStream slots, and a writer's Release of its slot
 * commits the frame. Frames stay owed to the readers that were searching when they were committed,
 * and each reader's read or departure gives its share back. The fixture's helpers build
 * attachments and move frames; table tests check single results, while other tests cover ordering,
 * overwriting, reader counts, stop signalling, concurrent Close, mappings forged by hand, and the
 * layout as an outside script reads it.
 */
#include "mirrorcam/shared_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mirrorcam/shared_layout.h"
#include "transport_test_support.h"

namespace mirrorcam {
namespace {

using namespace std::chrono_literals;

// Creates the mapping, or joins one that already exists, as the writer; the "existing mapping
// without may-open-existing" case shows that Open fails on an existing mapping when
// kOpenMayOpenExisting is left out.
constexpr UINT kWriterFlags = kOpenCreate | kOpenMayOpenExisting | kOpenWriter;
// Every test uses this same stream name; the per-test names set in SetUp are what keep the tests'
// mappings apart.
constexpr LPCWSTR kStream = u"Cam";

class MirrorcamSharedMemory : public ::testing::Test {
 public:
  void SetUp() override {
    // The returned prefix is kept because the outside-reader test builds the mapping's file path
    // from it.
    prefix_ =
        testing::use_private_object_names(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // A writer as the sink opens it: several readers allowed.
  std::unique_ptr<CSharedMemory> Writer(LONGLONG capacity = 64, int slots = 3, bool multi_reader = true) {
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions that
    // return void; a failed Open still hands back the object.
    auto m = std::make_unique<CSharedMemory>();
    EXPECT_EQ(m->Open(kStream, capacity, slots, kWriterFlags), S_OK);
    if (multi_reader) {
      // Without this call, a second OpenExisting is refused while one reader is attached; see the
      // "a second reader without the multi-reader switch" case.
      EXPECT_EQ(m->SetMultiReader(1), S_OK);
    }
    return m;
  }
  std::unique_ptr<CSharedMemory> Reader() {
    auto m = std::make_unique<CSharedMemory>();
    EXPECT_EQ(m->OpenExisting(kStream), S_OK);
    // The first search sets where the reader starts.
    CSharedStream* none = nullptr;
    // With nothing committed yet, this first try-once search returns E_PENDING. It fixes where
    // this reader starts, so that every frame the test commits afterwards is owed to it.
    EXPECT_EQ(m->GetReadSlot(&none, kSlotTryOnce), E_PENDING);
    return m;
  }

  // The frame is committed by Release; the stop time is set to start + 10, which is the 333343 the
  // outside reader sees for a start of 333333.
  static void Commit(CSharedMemory& writer, const std::vector<BYTE>& data, LONGLONG start = 0, WORD flags = 0,
                     int mode = kSlotTryOnce) {
    CSharedStream* slot = nullptr;
    // ASSERT is allowed here because the helper returns void; a failed search ends the helper
    // before the null slot is used.
    ASSERT_EQ(writer.GetWriteSlot(&slot, mode), S_OK);
    UINT written = 0;
    EXPECT_EQ(slot->Write(data.data(), static_cast<UINT>(data.size()), &written), S_OK);
    EXPECT_EQ(slot->SetTime(start, start + 10), S_OK);
    EXPECT_EQ(slot->SetFlags(flags), S_OK);
    EXPECT_EQ(slot->Release(), 0);
  }

  // The frame a reader takes next, or nothing.
  static std::optional<std::vector<BYTE>> Take(CSharedMemory& reader, LONGLONG* start = nullptr,
                                               WORD* flags = nullptr) {
    CSharedStream* slot = nullptr;
    if (reader.GetReadSlot(&slot, kSlotTryOnce) != S_OK) return std::nullopt;
    BYTE* data = nullptr;
    EXPECT_EQ(slot->GetPointer(&data), S_OK);
    // The bytes are copied before Release, because afterwards the slot may be handed back to the
    // writer and reused.
    std::vector<BYTE> frame(data, data + slot->GetActualDataLength());
    if (start != nullptr) {
      EXPECT_EQ(slot->GetTime(start, nullptr), S_OK);
    }
    if (flags != nullptr) {
      EXPECT_EQ(slot->GetFlags(flags), S_OK);
    }
    slot->Release();
    return frame;
  }

  std::string prefix_;
};

// Byte i is n * 37 + i cut to a byte; for example, frame 1 starts 37, 38, 39, so frames with
// different small numbers differ from their first byte.
std::vector<BYTE> frame_of(int n, std::size_t size = 16) {
  std::vector<BYTE> f(size);
  for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<BYTE>(n * 37 + i);
  return f;
}

// --- the rules, one case each -------------------------------------------------------------------

struct RuleCase {
  const char* what;
  // Each case builds and tears down its own attachments. Where a side condition must also hold,
  // run returns E_UNEXPECTED if it fails, so one comparison checks both the condition and the
  // result.
  std::function<HRESULT(MirrorcamSharedMemory&)> run;
  HRESULT expected;
};

TEST_F(MirrorcamSharedMemory, RulesAsATableOfResults) {
  const RuleCase cases[] = {
      {"Write cuts at the capacity and reports what fit",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer(8);
         CSharedStream* slot = nullptr;
         w->GetWriteSlot(&slot, kSlotTryOnce);
         const std::vector<BYTE> big(12, 1);
         UINT written = 0;
         // 12 bytes into a slot of capacity 8: 8 are copied, and the result is still S_OK.
         const HRESULT hr = slot->Write(big.data(), 12, &written);
         slot->Release();
         return written == 8 ? hr : E_UNEXPECTED;
       },
       S_OK},
      {"Write on a full slot",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer(8);
         CSharedStream* slot = nullptr;
         w->GetWriteSlot(&slot, kSlotTryOnce);
         const std::vector<BYTE> part(5, 1);
         UINT written = 0;
         slot->Write(part.data(), 5, &written);
         // After 5 bytes, 3 of the next 5 fit the capacity of 8. The check reads written after the
         // failing third call, so that call must leave it at 3.
         slot->Write(part.data(), 5, &written);  // 3 more fit
         const HRESULT hr = slot->Write(part.data(), 5, &written);
         slot->Release();
         return written == 3 ? hr : E_UNEXPECTED;
       },
       E_FAIL},
      {"a second reader without the multi-reader switch",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer(64, 3, false);
         auto first = t.Reader();
         CSharedMemory second;
         const HRESULT hr = second.OpenExisting(kStream);
         // The refused attachment is not counted and does not stay open.
         return w->GetReaderCount() == 1 && !second.IsOpen() ? hr : E_UNEXPECTED;
       },
       E_ACCESSDENIED},
      {"a second reader with the switch",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer();
         auto first = t.Reader();
         CSharedMemory second;
         const HRESULT hr = second.OpenExisting(kStream);
         return w->GetReaderCount() == 2 ? hr : E_UNEXPECTED;
       },
       S_OK},
      {"read, trying once, with nothing committed",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer();
         auto r = t.Reader();
         CSharedStream* slot = nullptr;
         return r->GetReadSlot(&slot, kSlotTryOnce);
       },
       E_PENDING},
      {"write, trying once, with every slot owed to a reader",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer();
         auto r = t.Reader();
         for (int i = 0; i < 3; ++i) MirrorcamSharedMemory::Commit(*w, frame_of(i));
         CSharedStream* slot = nullptr;
         return w->GetWriteSlot(&slot, kSlotTryOnce);
       },
       E_PENDING},
      {"overwrite, with every slot in use, gives up",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer(64, 2);
         CSharedStream* a = nullptr;
         CSharedStream* b = nullptr;
         w->GetWriteSlot(&a, kSlotTryOnce);
         w->GetWriteSlot(&b, kSlotTryOnce);
         CSharedStream* c = nullptr;
         // Both slots are still being written, not committed; overwriting only takes committed
         // frames, so there is nothing to take.
         const HRESULT hr = w->GetWriteSlot(&c, kSlotOverwrite);
         a->Release();
         b->Release();
         return hr;
       },
       E_PENDING},
      {"read mode 2",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer();
         auto r = t.Reader();
         CSharedStream* slot = nullptr;
         // kSlotOverwrite is a writer's mode; a reader passing it is refused as a bad argument.
         return r->GetReadSlot(&slot, kSlotOverwrite);
       },
       E_INVALIDARG},
      {"reading through a writer's attachment",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer();
         CSharedStream* slot = nullptr;
         return w->GetReadSlot(&slot, kSlotTryOnce);
       },
       E_ACCESSDENIED},
      {"searching while closed",
       [](MirrorcamSharedMemory&) {
         CSharedMemory m;
         CSharedStream* slot = nullptr;
         // Even in kSlotWait mode, a closed object returns at once instead of waiting.
         return m.GetWriteSlot(&slot, kSlotWait);
       },
       kNotOpen},
      {"null out pointer",
       [](MirrorcamSharedMemory& t) { return t.Writer()->GetReadSlot(nullptr, kSlotTryOnce); }, E_POINTER},
      {"null name", [](MirrorcamSharedMemory&) { return CSharedMemory().OpenExisting(nullptr); }, E_POINTER},
      {"reader before any writer",
       [](MirrorcamSharedMemory&) { return CSharedMemory().OpenExisting(kStream); }, hresult(0x80070002)},
      {"existing mapping without may-open-existing",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer();
         // A writer already holds the mapping, so creating without kOpenMayOpenExisting fails.
         return CSharedMemory().Open(kStream, 64, 3, kOpenCreate | kOpenWriter);
       },
       hresult(0x800700B7)},
      {"no create and no open flag",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer();
         return CSharedMemory().Open(kStream, 0, 0, 0);
       },
       hresult(0x800700B7)},
      {"a name too long for the other side's buffers",
       [](MirrorcamSharedMemory&) {
         const std::u16string name(250, u'n');
         // 250 characters are refused before any mapping is made.
         return CSharedMemory().Open(name.c_str(), 64, 3, kWriterFlags);
       },
       E_INVALIDARG},
      {"slot count beyond the limit",
       [](MirrorcamSharedMemory&) {
         return CSharedMemory().Open(kStream, 64, kMaxSlotCount + 1, kWriterFlags);
       },
       E_INVALIDARG},
      {"slot capacity beyond the limit",
       [](MirrorcamSharedMemory&) {
         return CSharedMemory().Open(kStream, kMaxSlotCapacity + 1, 3, kWriterFlags);
       },
       E_INVALIDARG},
      {"SetSharedType while open",
       [](MirrorcamSharedMemory& t) {
         AM_MEDIA_TYPE type{};
         return t.Writer()->SetSharedType(&type);
       },
       VFW_E_ALREADY_CONNECTED},
      {"SetSharedType with a format the block length cannot hold",
       [](MirrorcamSharedMemory&) {
         // 65464 format bytes plus the 72-byte record make 65536, one more than the 16-bit block
         // length holds.
         std::vector<BYTE> format(0xFFFF - 71);
         AM_MEDIA_TYPE type{};
         type.cbFormat = static_cast<ULONG>(format.size());
         type.pbFormat = format.data();
         return CSharedMemory().SetSharedType(&type);
       },
       E_INVALIDARG},
      {"GetSharedType with none stored",
       [](MirrorcamSharedMemory&) {
         AM_MEDIA_TYPE* type = nullptr;
         return CSharedMemory().GetSharedType(&type);
       },
       VFW_E_NO_TYPES},
      {"GetSharedType into nothing",
       [](MirrorcamSharedMemory&) { return CSharedMemory().GetSharedType(nullptr); }, E_POINTER},
      {"GetTime with both pointers null",
       [](MirrorcamSharedMemory& t) {
         auto w = t.Writer();
         CSharedStream* slot = nullptr;
         w->GetWriteSlot(&slot, kSlotTryOnce);
         const HRESULT hr = slot->GetTime(nullptr, nullptr);
         slot->Release();
         return hr;
       },
       E_INVALIDARG},
  };
  int n = 0;
  for (const RuleCase& c : cases) {
    // Each case passes a different string, so no case finds a mapping left by an earlier one;
    // "reader before any writer" depends on that.
    testing::use_private_object_names("rule" + std::to_string(n++));
    EXPECT_EQ(c.run(*this), c.expected) << c.what;
  }
}

// --- frames -------------------------------------------------------------------------------------

TEST_F(MirrorcamSharedMemory, FramesArriveWholeInCommitOrderWithTimesAndFlags) {
  auto w = Writer();
  auto r = Reader();
  // Three commits within the same millisecond or two: stamps alone could not order them.
  for (int i = 0; i < 3; ++i) Commit(*w, frame_of(i), 1000 * i, static_cast<WORD>(i == 0 ? 5 : 1));
  for (int i = 0; i < 3; ++i) {
    LONGLONG start = -1;
    WORD flags = 0;
    const auto frame = Take(*r, &start, &flags);
    ASSERT_TRUE(frame) << i;
    EXPECT_EQ(*frame, frame_of(i));
    EXPECT_EQ(start, 1000 * i);
    EXPECT_EQ(flags, i == 0 ? 5 : 1);
  }
  EXPECT_FALSE(Take(*r)) << "each frame is read once";
  // With the only reader done, every slot is free again and nothing is unread.
  EXPECT_TRUE(w->HasFreeSlot());
  EXPECT_FALSE(w->HasUnreadFrame());
}

TEST_F(MirrorcamSharedMemory, ReaderStartsWithFramesCommittedAfterItsFirstSearch) {
  auto w = Writer();
  CSharedMemory r;
  // The reader attaches here but does not search, so the two commits that follow come before its
  // start.
  ASSERT_EQ(r.OpenExisting(kStream), S_OK);
  Commit(*w, frame_of(1));
  Commit(*w, frame_of(2));
  CSharedStream* slot = nullptr;
  EXPECT_EQ(r.GetReadSlot(&slot, kSlotTryOnce), E_PENDING);
  // What it skipped was given back: the slots are free for the writer.
  EXPECT_TRUE(w->HasFreeSlot());
  EXPECT_FALSE(w->HasUnreadFrame());
  Commit(*w, frame_of(3));
  EXPECT_EQ(Take(r), frame_of(3));
}

// The reader holds frame 0 in one slot, so overwriting cycles through the other two slots. Frames
// 1 and 2 fill them, then each new frame replaces the older of the two, ending with 19 and 20.
TEST_F(MirrorcamSharedMemory, OverwritingTakesTheOldestUnreadFrameAndNeverOneBeingRead) {
  auto w = Writer();
  auto r = Reader();
  Commit(*w, frame_of(0));
  CSharedStream* held = nullptr;
  ASSERT_EQ(r->GetReadSlot(&held, kSlotTryOnce), S_OK);
  BYTE* held_data = nullptr;
  held->GetPointer(&held_data);
  for (int i = 1; i <= 20; ++i) Commit(*w, frame_of(i), 0, 0, kSlotOverwrite);
  // Checks the held bytes after all 20 overwrites.
  EXPECT_EQ(std::vector<BYTE>(held_data, held_data + 16), frame_of(0)) << "the frame being read was torn";
  held->Release();
  // The two other slots hold the newest frames, oldest first.
  EXPECT_EQ(Take(*r), frame_of(19));
  EXPECT_EQ(Take(*r), frame_of(20));
  EXPECT_FALSE(Take(*r));
}

TEST_F(MirrorcamSharedMemory, SlotsStayFreeWithoutReadersAndALeavingReaderGivesBackOnlyWhatItOwes) {
  auto w = Writer();
  // Multi-reader set and nobody attached: commits never fill the ring.
  for (int i = 0; i < 10; ++i) Commit(*w, frame_of(i));
  EXPECT_TRUE(w->HasFreeSlot());
  EXPECT_FALSE(w->HasUnreadFrame());

  auto a = Reader();
  auto b = Reader();
  for (int i = 0; i < 3; ++i) Commit(*w, frame_of(i));
  // Each of the three frames is owed to both a and b, so all three slots are taken.
  EXPECT_FALSE(w->HasFreeSlot());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Take(*a), frame_of(i));
  EXPECT_EQ(Take(*b), frame_of(0));
  // The slot of frame 0 is freed only once both readers have taken it.
  EXPECT_TRUE(w->HasFreeSlot()) << "frame 0 was read by both";
  b->Close();
  EXPECT_EQ(w->GetReaderCount(), 1);
  // b owed frames 1 and 2, a had read them: all free now.
  CSharedStream* slots[3] = {};
  for (auto& s : slots) EXPECT_EQ(w->GetWriteSlot(&s, kSlotTryOnce), S_OK);
  for (auto& s : slots) s->Release();
}

TEST_F(MirrorcamSharedMemory, ALeavingReaderKeepsFramesOwedToOthers) {
  auto w = Writer();
  auto a = Reader();
  auto b = Reader();
  Commit(*w, frame_of(1));
  a->Close();
  // Frame 1 was also owed to a, but a's Close gives back only a's share, so b still receives it.
  EXPECT_EQ(Take(*b), frame_of(1));
}

TEST_F(MirrorcamSharedMemory, CloseEndsWaitingSearchesPromptly) {
  auto w = Writer();
  auto r = Reader();
  for (int i = 0; i < 3; ++i) Commit(*w, frame_of(i));
  auto read = std::async(std::launch::async, [&] {
    // Takes the three frames, then waits for a fourth that never comes.
    for (;;) {
      CSharedStream* slot = nullptr;
      const HRESULT hr = r->GetReadSlot(&slot, kSlotWait);
      if (hr != S_OK) return hr;
      slot->Release();
    }
  });
  auto w2 = std::make_unique<CSharedMemory>();
  // A second writer attachment joins the existing mapping; kWriterFlags allows opening one that
  // exists.
  ASSERT_EQ(w2->Open(kStream, 64, 3, kWriterFlags), S_OK);
  CSharedStream* held[3] = {};
  // The reader frees slots as it reads; take them all so the next search has to wait.
  for (auto& s : held) ASSERT_EQ(w2->GetWriteSlot(&s, kSlotWait), S_OK);
  auto write = std::async(std::launch::async, [&] {
    CSharedStream* slot = nullptr;
    return w2->GetWriteSlot(&slot, kSlotWait);
  });
  // By now the reader has taken the three frames and waits, because w2 holds every slot and
  // commits nothing.
  EXPECT_EQ(read.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(write.wait_for(0ms), std::future_status::timeout);
  r->Close();
  w2->Close();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
  // Close ends both waits with E_PENDING instead of leaving them blocked.
  EXPECT_EQ(read.get(), E_PENDING);
  EXPECT_EQ(write.get(), E_PENDING);
  for (auto& s : held) s->Release();  // after Close: a holder's reference stays good
}

// Threads of one process sharing attachments while another thread keeps closing and reopening
// one of them: no frame is torn, none comes twice or out of order, nothing is used after Close.
TEST_F(MirrorcamSharedMemory, AttachmentsSurviveConcurrentCloseAndReopen) {
  constexpr int kFrames = 400;
  // The capacity is 256, exactly one frame, so any frame cut short fails the length check in
  // check.
  auto w = Writer(256);
  auto steady = Reader();
  CSharedMemory churning;
  std::atomic<bool> done{false};
  // A frame carries its number n in bytes 0 and 1 (low byte first), and byte i holds n + i. The
  // check also needs n to be larger than the last number this reader saw.
  auto check = [](CSharedStream* slot, int& last) {
    BYTE* data = nullptr;
    slot->GetPointer(&data);
    const auto n = static_cast<int>(data[0] | (data[1] << 8));
    bool whole = slot->GetActualDataLength() == 256;
    for (int i = 2; i < 256 && whole; ++i) whole = data[i] == static_cast<BYTE>(n + i);
    const bool ordered = n > last;
    last = n;
    return whole && ordered;
  };
  auto steady_reads = std::async(std::launch::async, [&] {
    int last = -1, got = 0;
    while (got < kFrames) {
      CSharedStream* slot = nullptr;
      const HRESULT hr = steady->GetReadSlot(&slot, kSlotWait);
      // -1 means a search failed and -2 means a bad frame, so the expected kFrames result tells
      // the cases apart.
      if (hr != S_OK) return -1;
      const bool good = check(slot, last);
      slot->Release();
      if (!good) return -2;
      ++got;
    }
    return got;
  });
  auto churn = std::async(std::launch::async, [&] {
    int opens = 0, bad = 0;
    while (!done) {
      // A failed attach is simply tried again until done is set.
      if (churning.OpenExisting(kStream) != S_OK) continue;
      ++opens;
      // The order check starts again for each attachment, because a new attachment only sees
      // frames committed after its first search.
      int last = -1;
      for (int i = 0; i < 5; ++i) {
        CSharedStream* slot = nullptr;
        // Try-once keeps this thread from waiting; an empty ring just counts as one of the five
        // tries.
        if (churning.GetReadSlot(&slot, kSlotTryOnce) != S_OK) continue;
        if (!check(slot, last)) ++bad;
        if (opens % 8 == 0) churning.Close();  // now and then while the slot is still held
        slot->Release();
      }
      churning.Close();
    }
    return bad == 0 ? opens : -1;
  });
  std::vector<BYTE> frame(256);
  for (int n = 0; n < kFrames; ++n) {
    frame[0] = static_cast<BYTE>(n);
    frame[1] = static_cast<BYTE>(n >> 8);
    for (int i = 2; i < 256; ++i) frame[i] = static_cast<BYTE>(n + i);
    CSharedStream* slot = nullptr;
    // Waiting here lets the readers set the pace, because frames are owed to the steady reader and
    // to whichever churning attachment is open.
    ASSERT_EQ(w->GetWriteSlot(&slot, kSlotWait), S_OK) << n;
    // A null written pointer is passed; the write is checked only by the readers.
    slot->Write(frame.data(), 256, nullptr);
    slot->Release();
  }
  ASSERT_EQ(steady_reads.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(steady_reads.get(), kFrames);
  done = true;
  ASSERT_EQ(churn.wait_for(30s), std::future_status::ready);
  EXPECT_GT(churn.get(), 0);
  // Only the steady reader remains, so each churning attach was matched by a decrement.
  EXPECT_EQ(w->GetReaderCount(), 1) << "every churning attachment was counted out again";
}

TEST_F(MirrorcamSharedMemory, SignalStopEndsAWaitingWriterAndMarksTheMapping) {
  // A single slot: after one commit that the reader does not read, the writer's next search has to
  // wait.
  auto w = Writer(64, 1);
  auto r = Reader();
  EXPECT_TRUE(r->IsStopped()) << "stopped until the writer first looks for a slot";
  Commit(*w, frame_of(0));
  EXPECT_FALSE(r->IsStopped());
  auto write = std::async(std::launch::async, [&] {
    CSharedStream* slot = nullptr;
    return w->GetWriteSlot(&slot, kSlotWait);
  });
  EXPECT_EQ(write.wait_for(30ms), std::future_status::timeout);
  EXPECT_EQ(w->SignalStop(), S_OK);
  ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
  // The waiting search ends with E_PENDING. The stop is also seen by the reader while the writer
  // is still present.
  EXPECT_EQ(write.get(), E_PENDING);
  EXPECT_TRUE(r->IsStopped());
  EXPECT_TRUE(r->IsWriterPresent());
  EXPECT_EQ(w->ClearStop(), S_OK);
  EXPECT_FALSE(r->IsStopped());
  w->Close();
  // Closing the writer also reads as stopped, and the reader now sees no writer.
  EXPECT_TRUE(r->IsStopped());
  EXPECT_FALSE(r->IsWriterPresent());
}

TEST_F(MirrorcamSharedMemory, TheMappingOutlivesItsWriterWhileAReaderHoldsIt) {
  SharedMediaType published;
  published.subtype.Data1 = 0x32595559;
  published.format = {1, 2, 3, 4};
  auto w = std::make_unique<CSharedMemory>();
  AM_MEDIA_TYPE* as_published = nullptr;
  ASSERT_EQ(to_am_media_type(published, &as_published), S_OK);
  ASSERT_EQ(w->SetSharedType(as_published), S_OK);
  CoTaskMemFree(as_published->pbFormat);
  CoTaskMemFree(as_published);
  ASSERT_EQ(w->Open(kStream, 64, 3, kWriterFlags), S_OK);
  EXPECT_TRUE(w->IsOwner());
  auto r = Reader();
  AM_MEDIA_TYPE* received = nullptr;
  ASSERT_EQ(r->GetSharedType(&received), S_OK);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(from_am_media_type(*received), published);
  EXPECT_NE(received->pbFormat, nullptr);
  CoTaskMemFree(received->pbFormat);
  CoTaskMemFree(received);
  // Only the writer leaves; r still holds the mapping, so it stays alive.
  w.reset();
  SharedMediaType seen;

  // A new writer with another size and type gets the mapping as it is, and says so.
  SharedMediaType other = published;
  other.format = {9};
  CSharedMemory w2;
  ASSERT_EQ(w2.SetSharedMediaType(&other), S_OK);
  ASSERT_EQ(w2.Open(kStream, 128, 3, kWriterFlags), S_OK);
  EXPECT_TRUE(w2.IsOwner()) << "the first writer had left";
  EXPECT_EQ(w2.GetSlotSize(), 64);
  ASSERT_EQ(w2.GetSharedMediaType(&seen), S_OK);
  EXPECT_EQ(seen, published);
  EXPECT_TRUE(r->IsWriterPresent());
  Commit(w2, frame_of(5));
  EXPECT_EQ(Take(*r), frame_of(5));

  // Once everybody has let go the mapping is gone.
  w2.Close();
  r->Close();
  // With no attachment left, the mapping can no longer be found, and the code is the same as for a
  // reader before any writer.
  EXPECT_EQ(CSharedMemory().OpenExisting(kStream), hresult(0x80070002));
}

TEST_F(MirrorcamSharedMemory, DiscardUnreadFreesTheSlots) {
  auto w = Writer();
  auto r = Reader();
  for (int i = 0; i < 3; ++i) Commit(*w, frame_of(i));
  EXPECT_FALSE(w->HasFreeSlot());
  // The reader's unread frames are given up, so all three slots go back to the writer.
  EXPECT_EQ(r->DiscardUnread(), S_OK);
  EXPECT_FALSE(r->HasUnreadFrame());
  EXPECT_FALSE(Take(*r));
  CSharedStream* slots[3] = {};
  for (auto& s : slots) EXPECT_EQ(w->GetWriteSlot(&s, kSlotTryOnce), S_OK);
  for (auto& s : slots) s->Release();
}

// --- a mapping made by someone else -------------------------------------------------------------

// Makes the mapping by hand, as another (or a broken) writer could leave it.
struct ForgedMapping {
  // The mapping gets the name that OpenExisting(kStream) finds in these tests, as the well-formed
  // case opening with S_OK shows. fill only runs if the view could be mapped.
  ForgedMapping(std::uint64_t size, const std::function<void(BYTE*)>& fill) {
    handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                u"X86Cam");
    view = static_cast<BYTE*>(MapViewOfFile(handle, FILE_MAP_WRITE, 0, 0, 0));
    if (view != nullptr) fill(view);
  }
  ~ForgedMapping() {
    if (view != nullptr) UnmapViewOfFile(view);
    if (handle != nullptr) CloseHandle(handle);
  }
  HANDLE handle = nullptr;
  BYTE* view = nullptr;
};

struct ForgedCase {
  const char* what;
  std::uint64_t size;
  int slot_count;
  std::int64_t capacity;
  std::uint16_t block_length;
  HRESULT expected;
};

// Each case writes a header that does not match its mapping size in one way, then checks both the
// attach result and that a refused attach leaves reader_count at 0.
TEST_F(MirrorcamSharedMemory, ReaderChecksTheHeaderAgainstTheMappingBeforeUsingIt) {
  // "Slots beyond the end": 4 slots need (64 + 40) * 4 + 40 = 456 bytes, but only 352 are mapped.
  // "Capacity beyond the end": 65 needs (65 + 40) * 3 + 40 = 355. A slot count of 0 or a negative
  // one gives the same result as no mapping at all.
  const ForgedCase cases[] = {
      {"well formed", mapping_size(64, 3, 80), 3, 64, 80, S_OK},
      {"creator not done yet", 4096, 0, 0, 0, hresult(0x80070002)},
      {"slots beyond the end", mapping_size(64, 3, 0), 4, 64, 0, hresult(0x8007000D)},
      {"capacity beyond the end", mapping_size(64, 3, 0), 3, 65, 0, hresult(0x8007000D)},
      {"type block beyond the end", mapping_size(64, 3, 0), 3, 64, 72, hresult(0x8007000D)},
      {"type block shorter than its record", mapping_size(64, 3, 10), 3, 64, 10, hresult(0x8007000D)},
      {"capacity negative", 4096, 3, -64, 0, hresult(0x8007000D)},
      {"slot count negative", 4096, -3, 64, 0, hresult(0x80070002)},
      {"slot count too large", mapping_size(1, 65, 0), 65, 1, 0, hresult(0x8007000D)},
      {"too small for a header", 16, 0, 0, 0, hresult(0x8007000D)},
  };
  int n = 0;
  for (const ForgedCase& c : cases) {
    testing::use_private_object_names("forged" + std::to_string(n++));
    ForgedMapping forged(c.size, [&](BYTE* view) {
      // A mapping smaller than the header gets no fields; it must be refused on its size alone.
      if (c.size < kHeaderSize) return;
      const HeaderView header(view);
      header.set_slot_count(c.slot_count);
      header.set_slot_capacity(c.capacity);
      header.set_type_block_length(c.block_length);
      header.set_multi_reader(1);
    });
    ASSERT_NE(forged.view, nullptr) << c.what;
    CSharedMemory reader;
    EXPECT_EQ(reader.OpenExisting(kStream), c.expected) << c.what;
    if (c.size >= kHeaderSize) {
      EXPECT_EQ(HeaderView(forged.view).reader_count(), c.expected == S_OK ? 1 : 0) << c.what;
    }
  }
}

TEST_F(MirrorcamSharedMemory, AFrameLengthBeyondTheSlotIsNeverHandedToTheReader) {
  ForgedMapping forged(mapping_size(64, 1, 0), [](BYTE* view) {
    const HeaderView header(view);
    header.set_slot_count(1);
    header.set_slot_capacity(64);
    header.set_writer_present(1);
  });
  // The reader's first search happens before the slot is forged, so the forged slot counts as
  // committed after its start.
  auto r = Reader();
  const SlotView slot(slot_address(forged.view, 0, 64, 0));
  slot.set_data_length(1 << 30);
  slot.set_pending_reads(1);
  // Giving the slot a sequence one past the header's commit sequence makes it the newest commit.
  // Its length of 2^30 is far beyond the 64-byte capacity, and the reader must cut it to 64.
  slot.set_sequence(HeaderView(forged.view).commit_sequence() + 1);
  CSharedStream* taken = nullptr;
  ASSERT_EQ(r->GetReadSlot(&taken, kSlotTryOnce), S_OK);
  EXPECT_EQ(taken->GetActualDataLength(), 64);
  taken->Release();
}

TEST_F(MirrorcamSharedMemory, TheReaderCountNeverGoesBelowZero) {
  ForgedMapping forged(mapping_size(64, 1, 0), [](BYTE* view) {
    const HeaderView header(view);
    header.set_slot_count(1);
    header.set_slot_capacity(64);
    header.set_writer_present(1);
  });
  auto r = Reader();
  EXPECT_EQ(HeaderView(forged.view).reader_count(), 1);
  // The count is forced to 0 under an attached reader, so the Close below would take it below zero
  // if it did not stop at 0.
  HeaderView(forged.view).set_reader_count(0);  // as a broken peer could leave it
  r->Close();
  EXPECT_EQ(HeaderView(forged.view).reader_count(), 0);
}

// A count left high by readers that are gone (a build without liveness, or a damaged header) is put
// right by the next reader that attaches, instead of refusing it or holding frames for nobody.
TEST_F(MirrorcamSharedMemory, ACountLeftByReadersThatAreGoneIsPutRightByTheNextReader) {
  // 0xFFFF is also covered: with the limit of 64 shown below, a count left that high would
  // otherwise refuse every reader.
  for (const std::uint16_t left : {std::uint16_t(20), std::uint16_t(0xFFFF)}) {
    SCOPED_TRACE(left);
    testing::use_private_object_names("stale_count_" + std::to_string(left));
    ForgedMapping forged(mapping_size(64, 3, 0), [left](BYTE* view) {
      const HeaderView header(view);
      header.set_slot_count(3);
      header.set_slot_capacity(64);
      header.set_writer_present(1);
      header.set_multi_reader(1);
      header.set_reader_count(left);
    });
    auto r = Reader();
    EXPECT_EQ(HeaderView(forged.view).reader_count(), 1);
    EXPECT_EQ(r->GetReaderCount(), 1);
  }
}

TEST_F(MirrorcamSharedMemory, AMappingTakesSixtyFourLiveReaders) {
  auto w = Writer();
  std::vector<std::unique_ptr<CSharedMemory>> readers;
  for (int i = 0; i < 64; ++i) readers.push_back(Reader());
  EXPECT_EQ(w->GetReaderCount(), 64);
  CSharedMemory one_more;
  // The 65th live attachment is refused; once one reader closes, it gets in and the count is back
  // at 64.
  EXPECT_EQ(one_more.OpenExisting(kStream), E_ACCESSDENIED);
  readers[10]->Close();
  EXPECT_EQ(one_more.OpenExisting(kStream), S_OK);
  EXPECT_EQ(w->GetReaderCount(), 64);
}

// --- seen from outside --------------------------------------------------------------------------

std::map<std::string, std::string> run_python_reader(const std::string& path) {
  // Runs the script named by MIRRORCAM_READ_MAPPING_SCRIPT, which prints key=value lines for the
  // file at path. A line longer than the 511 characters fgets reads at once would be split into
  // pieces.
  const std::string command = std::string("python3 ") + MIRRORCAM_READ_MAPPING_SCRIPT + " " + path;
  std::map<std::string, std::string> fields;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return fields;
  char line[512];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto eq = text.find('=');
    if (eq != std::string::npos) fields[text.substr(0, eq)] = text.substr(eq + 1);
  }
  // pclose gives the script's exit status, and the test requires "0" before trusting any field.
  fields["exit"] = std::to_string(pclose(out));
  return fields;
}

TEST_F(MirrorcamSharedMemory, AnOutsideReaderFindsEveryFieldWhereTheLayoutPutsIt) {
  SharedMediaType type;
  type.majortype = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  type.subtype = {0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  type.formattype = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
  type.lSampleSize = 8 * 2 * 2;
  type.format.assign(88, 0);
  type.format[52] = 8;  // biWidth of a VIDEOINFOHEADER
  auto w = std::make_unique<CSharedMemory>();
  ASSERT_EQ(w->SetSharedMediaType(&type), S_OK);
  // Capacity 37 puts slot 0 at 200 and slot 1 at 200 + 37 + 40 = 277. The block is 72 + 88 = 160
  // bytes, and the mapping is 77 * 3 + 200 = 431 bytes.
  ASSERT_EQ(w->Open(kStream, 37, 3, kWriterFlags), S_OK);  // odd capacity: misaligned slots
  ASSERT_EQ(w->SetMultiReader(1), S_OK);
  auto r = Reader();
  Commit(*w, frame_of(1, 37), 333333, kFlagSyncPoint | kFlagDiscontinuity);
  Commit(*w, frame_of(2, 20), 666666, kFlagSyncPoint);
  CSharedStream* reading = nullptr;
  // Taking frame 1 and holding it while the script runs is what lets slot 0 appear as state 1 with
  // one pending read.
  ASSERT_EQ(r->GetReadSlot(&reading, kSlotTryOnce), S_OK);  // slot 0 stays "being read"

  // The script reads the mapping as a file, at this path built from the test's prefix.
  auto f = run_python_reader("/dev/shm/w32.map." + prefix_ + "X86Cam");
  // The slot is released only after the script has run, so the script sees it while it is being
  // read.
  reading->Release();
  ASSERT_EQ(f["exit"], "0");
  EXPECT_EQ(f["size"], std::to_string(mapping_size(37, 3, 160)));
  EXPECT_EQ(f["header.slot_count"], "3");
  EXPECT_EQ(f["header.slot_capacity"], "37");
  EXPECT_EQ(f["header.reader_count"], "1");
  EXPECT_EQ(f["header.writer_present"], "1");
  EXPECT_EQ(f["header.stop_marker"], "0");
  EXPECT_EQ(f["header.multi_reader"], "1");
  EXPECT_EQ(f["header.type_block_length"], "160");
  EXPECT_EQ(f["type.majortype"], "73646976-0000-0010-8000-00aa00389b71");
  EXPECT_EQ(f["type.subtype"], "32595559-0000-0010-8000-00aa00389b71");
  // The type never set bFixedSizeSamples, so it stays 0; lSampleSize is 8 * 2 * 2 = 32.
  EXPECT_EQ(f["type.bFixedSizeSamples"], "0");
  EXPECT_EQ(f["type.lSampleSize"], "32");
  EXPECT_EQ(f["type.formattype"], "05589f80-c356-11ce-bf01-00aa0055595a");
  EXPECT_EQ(f["type.pUnk"], "0");
  EXPECT_EQ(f["type.cbFormat"], "88");
  EXPECT_EQ(f["type.pbFormat"], "0");
  EXPECT_EQ(f["type.format.biWidth"], "8");
  EXPECT_EQ(f["slot0.offset"], "200");
  EXPECT_EQ(f["slot1.offset"], "277");
  EXPECT_EQ(f["slot0.state"], "1");
  EXPECT_EQ(f["slot0.data_length"], "37");
  EXPECT_EQ(f["slot0.sample_flags"], "5");
  EXPECT_EQ(f["slot0.pending_reads"], "1");
  EXPECT_EQ(f["slot0.start_time"], "333333");
  EXPECT_EQ(f["slot0.stop_time"], "333343");
  EXPECT_EQ(f["slot1.state"], "0");
  EXPECT_EQ(f["slot1.data_length"], "20");
  EXPECT_EQ(f["slot1.sample_flags"], "1");
  EXPECT_EQ(f["slot1.start_time"], "666666");
  EXPECT_EQ(f["slot2.data_length"], "0");
  EXPECT_EQ(f["slot2.pending_reads"], "0");
  // Commit numbers follow the order of the commits; stamps are tick counts near now.
  EXPECT_EQ(std::stoul(f["slot1.sequence"]), std::stoul(f["slot0.sequence"]) + 1);
  EXPECT_EQ(f["header.commit_sequence"], f["slot1.sequence"]);
  // The subtraction is unsigned, so a stamp within 60000 ticks of now passes.
  EXPECT_LE(GetTickCount() - std::stoul(f["slot1.stamp"]), 60000u);
  std::string expected_data;
  // Builds the expected lowercase hex for the 20 bytes of frame 2, the form the script prints.
  for (BYTE b : frame_of(2, 20)) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    expected_data += hex;
  }
  EXPECT_EQ(f["slot1.data"], expected_data);
}

}  // namespace
}  // namespace mirrorcam

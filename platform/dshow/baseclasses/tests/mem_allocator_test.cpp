// CMemAllocator (over CBaseAllocator): properties, commit/decommit, the blocking GetBuffer and
// its release by ReleaseBuffer and Decommit, and the lifetime of samples and allocator.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "graph_fixtures.h"

namespace {

using namespace std::chrono_literals;

// The fixture records the live CBaseObject count so TearDown can check that every object a test
// made has been destroyed.
class MemAllocator : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = CBaseObject::ObjectsActive();
    ASSERT_EQ(CreateMemoryAllocator(&alloc_), S_OK);
  }
  void TearDown() override {
    // A test may already have released the allocator and nulled alloc_.
    if (alloc_) alloc_->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), baseline_) << "objects leaked";
  }
  // Alignment defaults to 1 and prefix to 0.
  void Configure(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
    ALLOCATOR_PROPERTIES want{count, size, align, prefix};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(alloc_->SetProperties(&want, &actual), S_OK);
  }

  LONG baseline_ = 0;
  IMemAllocator* alloc_ = nullptr;
};

TEST_F(MemAllocator, SetPropertiesRoundsBuffersToWholeAlignmentUnits) {
  struct Case {
    ALLOCATOR_PROPERTIES want;
    HRESULT result;
    LONG actualSize;
  };
  // The buffer size is rounded up so that prefix plus buffer is a whole number of alignment units:
  // 100 with alignment 16 gives 112, and with a prefix of 8, 8 + 100 = 108 rounds to 112, leaving
  // 104; an alignment of 3 or 0 is rejected, and so is a negative count.
  const Case cases[] = {
      {{2, 100, 1, 0}, S_OK, 100},        {{2, 100, 16, 0}, S_OK, 112},
      {{2, 100, 16, 8}, S_OK, 104},       {{1, 64, 64, 0}, S_OK, 64},
      {{1, 10, 3, 0}, VFW_E_BADALIGN, 0}, {{1, 10, 0, 0}, VFW_E_BADALIGN, 0},
      {{-1, 10, 1, 0}, E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.want.cbBuffer << "/" << c.want.cbAlign << "/" << c.want.cbPrefix);
    ALLOCATOR_PROPERTIES want = c.want;
    ALLOCATOR_PROPERTIES actual{};
    EXPECT_EQ(alloc_->SetProperties(&want, &actual), c.result);
    // The actual properties are only checked when the call succeeds.
    if (c.result == S_OK) {
      EXPECT_EQ(actual.cbBuffer, c.actualSize);
      EXPECT_EQ(actual.cBuffers, c.want.cBuffers);
    }
  }
  EXPECT_EQ(alloc_->SetProperties(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(alloc_->GetProperties(nullptr), E_POINTER);
}

TEST_F(MemAllocator, BuffersAreAlignedAndSeparate) {
  // Three buffers with alignment 32 and a prefix of 8; each data pointer must be 32-aligned, and
  // each buffer must be at least 100 bytes and separate from the others.
  Configure(3, 100, 32, 8);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  IMediaSample* s[3] = {};
  BYTE* p[3] = {};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(alloc_->GetBuffer(&s[i], nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(s[i]->GetPointer(&p[i]), S_OK);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p[i]) % 32, 0u);
    EXPECT_GE(s[i]->GetSize(), 100);
    std::memset(p[i], i + 1, s[i]->GetSize());  // ASan sees any overlap or overrun
  }
  for (int i = 0; i < 3; ++i) {
    // Each first byte still holds its own fill value, so no later memset reached an earlier
    // buffer.
    EXPECT_EQ(p[i][0], i + 1);
    s[i]->Release();
  }
}

TEST_F(MemAllocator, CommitRulesAndErrors) {
  IMediaSample* sample = nullptr;
  // The order rules are that Commit needs properties first and GetBuffer needs Commit; while
  // committed, new properties are refused.
  EXPECT_EQ(alloc_->Commit(), VFW_E_SIZENOTSET);
  Configure(1, 16);
  EXPECT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(alloc_->GetBuffer(nullptr, nullptr, nullptr, 0), E_POINTER);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ALLOCATOR_PROPERTIES want{1, 32, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  EXPECT_EQ(alloc_->SetProperties(&want, &actual), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(alloc_->Decommit(), S_OK);
  // Decommitted, but one sample is still out.
  EXPECT_EQ(alloc_->SetProperties(&want, &actual), VFW_E_BUFFERS_OUTSTANDING);
  sample->Release();
  // Once the last sample is back, new properties are accepted and take effect at the next Commit,
  // giving 32-byte buffers.
  EXPECT_EQ(alloc_->SetProperties(&want, &actual), S_OK);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  ASSERT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->GetSize(), 32);
  sample->Release();
}

TEST_F(MemAllocator, GetBufferWaitsForAReleasedSample) {
  Configure(1, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  IMediaSample* first = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  IMediaSample* none = nullptr;
  // With AM_GBF_NOWAIT, an empty pool gives VFW_E_TIMEOUT instead of blocking.
  EXPECT_EQ(alloc_->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  std::atomic<bool> returned{false};
  // A GetBuffer with flags 0 blocks on the other thread; returned shows whether it has come back
  // yet.
  auto waiter = std::async(std::launch::async, [&] {
    IMediaSample* second = nullptr;
    const HRESULT hr = alloc_->GetBuffer(&second, nullptr, nullptr, 0);
    returned = true;
    return std::make_pair(hr, second);
  });
  // Still waiting while the only buffer is out (checked once, not timed).
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(returned);
  first->Release();
  // Releasing the only sample must wake the waiter within the fixture's bound.
  ASSERT_EQ(waiter.wait_for(fixtures::kBound), std::future_status::ready);
  auto [hr, second] = waiter.get();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(second, first);  // the same buffer came back
  second->Release();
}

TEST_F(MemAllocator, DecommitReleasesEveryBlockedWaiter) {
  Configure(1, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  std::vector<std::future<HRESULT>> waiters;
  for (int i = 0; i < 4; ++i) {
    // Each thread blocks in GetBuffer on the single held buffer; any sample a thread does get is
    // released so it cannot leak.
    waiters.push_back(std::async(std::launch::async, [&] {
      IMediaSample* s = nullptr;
      const HRESULT hr = alloc_->GetBuffer(&s, nullptr, nullptr, 0);
      if (s) s->Release();
      return hr;
    }));
  }
  EXPECT_EQ(waiters[0].wait_for(20ms), std::future_status::timeout);
  // Decommit wakes every blocked waiter without handing out a buffer.
  ASSERT_EQ(alloc_->Decommit(), S_OK);
  for (auto& w : waiters) {
    ASSERT_EQ(w.wait_for(fixtures::kBound), std::future_status::ready);
    const HRESULT hr = w.get();
    // A waiter that had not yet started waiting may also have found the allocator decommitted.
    EXPECT_EQ(hr, VFW_E_NOT_COMMITTED);
  }
  // The held sample goes back only after all waiters are done.
  held->Release();
}

TEST_F(MemAllocator, SampleOutlivesTheCallersAllocatorReference) {
  Configure(2, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  // Once decommitted and with the caller's reference gone, the outstanding sample still keeps the
  // allocator and its memory alive.
  alloc_->Decommit();
  alloc_->Release();
  alloc_ = nullptr;
  // The allocator lives on until its last sample comes back.
  EXPECT_GT(CBaseObject::ObjectsActive(), baseline_);
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  data[0] = 1;
  sample->Release();
  // Returning the last sample finally destroys the allocator.
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline_);
}

TEST_F(MemAllocator, ReturnedSampleIsBlankAgain) {
  Configure(1, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME start = 5, stop = 6;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(TRUE);
  CMediaType mt = fixtures::MakeType(MEDIASUBTYPE_RGB24);
  sample->SetMediaType(&mt);
  sample->Release();
  // The one buffer comes back with no time, flags or media type left from its previous use.
  ASSERT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  AM_MEDIA_TYPE* type = nullptr;
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  sample->Release();
}

TEST_F(MemAllocator, ReleaseCallbackHearsOfReturnedSamples) {
  // Counter lives on the stack, and its AddRef and Release only return fixed values and never
  // delete; NotifyRelease counts each sample returned to the allocator.
  struct Counter : IMemAllocatorNotifyCallbackTemp {
    std::atomic<int> count{0};
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP NotifyRelease() override {
      ++count;
      return S_OK;
    }
  } counter;
  IMemAllocatorCallbackTemp* callback = nullptr;
  ASSERT_EQ(alloc_->QueryInterface(IID_IMemAllocatorCallbackTemp, reinterpret_cast<void**>(&callback)), S_OK);
  ASSERT_EQ(callback->SetNotify(&counter), S_OK);
  Configure(2, 16);
  ASSERT_EQ(alloc_->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(alloc_->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  LONG free = 0;
  ASSERT_EQ(callback->GetFreeCount(&free), S_OK);
  // Two buffers with one out leave one free; after the release both are free again.
  EXPECT_EQ(free, 1);
  sample->Release();
  EXPECT_EQ(counter.count, 1);
  ASSERT_EQ(callback->GetFreeCount(&free), S_OK);
  EXPECT_EQ(free, 2);
  // The notify target is cleared before the stack Counter goes out of scope.
  callback->SetNotify(nullptr);
  callback->Release();
}

TEST(MemAllocatorFactory, CreateInstanceGivesAnObjectWithNoReferenceYet) {
  const LONG baseline = CBaseObject::ObjectsActive();
  HRESULT hr = E_FAIL;
  // CreateInstance returns an object that holds no reference yet; the first query takes it to 1,
  // and the single Release brings it to 0, which destroys it and restores the object count.
  CUnknown* object = CMemAllocator::CreateInstance(nullptr, &hr);
  ASSERT_EQ(hr, S_OK);
  ASSERT_NE(object, nullptr);
  IMemAllocator* alloc = nullptr;
  ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&alloc)), S_OK);
  EXPECT_EQ(alloc->Release(), 0u);
  EXPECT_EQ(CBaseObject::ObjectsActive(), baseline);
}

}  // namespace

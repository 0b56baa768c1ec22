/*
 * Exercises the async file source, both as CLSID_AsyncReader on real files and as FileSource over
 * an in-memory byte source that can inject short reads and failures. The graph tests connect the
 * source straight to the sample writer, then compare the written bytes and the per-sample log with
 * what the source should deliver in 64 KiB buffers. The fixture tests drive IAsyncReader directly:
 * SyncRead, Request with WaitForNext, and flushing. Each direct test commits a two-buffer
 * allocator in SetUp, so a test must release its samples before it asks for more.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "file_source.h"
#include "sample_writer.h"
#include "test_support.h"

namespace dshow::runtime {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Each byte is computed from its offset, so a dropped, repeated or reordered stretch of the file
// fails the byte-for-byte compare.
std::vector<BYTE> pattern_bytes(size_t n) {
  std::vector<BYTE> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

std::vector<BYTE> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The first pin EnumPins lists, or null if the filter has none; the tests rely on each filter here
// having its pin of interest first.
com::ComPtr<IPin> first_pin(IBaseFilter* f) {
  com::ComPtr<IEnumPins> e;
  f->EnumPins(e.GetAddressOf());
  com::ComPtr<IPin> p;
  e->Next(1, p.ReleaseAndGetAddressOf(), nullptr);
  return p;
}

// Source -> sample writer, run to its end; the event that ended it.
LONG run_to_end(IBaseFilter* source, const fs::path& out) {
  // Every call builds a fresh graph. Besides `out`, the sample writer leaves a `<out>.samples.tsv`
  // log that the test reads.
  auto graph = create<IFilterGraph2>(CLSID_FilterGraph);
  auto writer = create<IBaseFilter>(CLSID_PlatformSampleWriter);
  EXPECT_EQ(S_OK, query<IFileSinkFilter>(writer)->SetFileName(out.u16string().c_str(), nullptr));
  EXPECT_EQ(S_OK, graph->AddFilter(source, u"source"));
  EXPECT_EQ(S_OK, graph->AddFilter(writer.Get(), u"writer"));
  // The source's first pin is its output and the writer's first pin is its input, joined without
  // intelligent connect.
  EXPECT_EQ(S_OK, graph->ConnectDirect(first_pin(source).Get(), first_pin(writer.Get()).Get(), nullptr));
  auto control = query<IMediaControl>(graph);
  EXPECT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  // Waits up to 20 s. `code` receives the event that ended the stream, and Stop is issued
  // afterwards either way.
  EXPECT_EQ(S_OK, query<IMediaEventEx>(graph)->WaitForCompletion(20'000, &code));
  EXPECT_EQ(S_OK, control->Stop());
  return code;
}

TEST(FileSource, ReadsAFileThroughAGraphIntoTheSampleWriterByteForByte) {
  // Buffers are 64 KiB: an empty file, whole buffers only, and a last short read.
  for (size_t size : {size_t{0}, size_t{131072}, size_t{200001}}) {
    const fs::path dir = scratch_folder("file-source-" + std::to_string(size));
    const auto bytes = pattern_bytes(size);
    {
      std::ofstream out(dir / "in.bin", std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    auto source = create<IBaseFilter>(CLSID_AsyncReader);
    ASSERT_EQ(S_OK, query<IFileSourceFilter>(source)->Load((dir / "in.bin").u16string().c_str(), nullptr));
    EXPECT_EQ(EC_COMPLETE, run_to_end(source.Get(), dir / "out.bin")) << size;
    EXPECT_EQ(bytes, file_bytes(dir / "out.bin")) << size;
    const auto log = lines(dir / "out.bin.samples.tsv");
    // One sample per started 64 KiB buffer. For example, 0 bytes gives 0 samples, 131072 gives 2,
    // and 200001 gives 4, the last one holding 200001 % 65536 = 3393 bytes.
    const size_t samples = (size + 65535) / 65536;
    // The log holds one line more than there are samples.
    ASSERT_EQ(samples + 1, log.size()) << size;
    // Only a short final buffer has a length other than 65536; its log line holds a tab followed
    // by that length, such as "\t3393".
    if (size % 65536) {
      EXPECT_NE(std::string::npos, log.back().find("\t" + std::to_string(size % 65536))) << log.back();
    }
  }
}

TEST(FileSource, LoadReportsWhatWentWrongAndGetCurFileWhatWasLoaded) {
  const fs::path dir = scratch_folder("file-source-load");
  // The temporary stream writes three bytes and closes at the end of the statement, before Load
  // opens the file.
  std::ofstream(dir / "a.bin") << "abc";
  auto source = create<IBaseFilter>(CLSID_AsyncReader);
  auto file = query<IFileSourceFilter>(source);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            file->Load((dir / "missing").u16string().c_str(), nullptr));
  // A folder that exists is refused as an argument, not reported as a missing file.
  EXPECT_EQ(E_INVALIDARG, file->Load(dir.u16string().c_str(), nullptr));  // a folder
  EXPECT_EQ(S_OK, file->Load((dir / "a.bin").u16string().c_str(), nullptr));
  // Once a file is loaded, any further Load is refused, even one for the same file.
  EXPECT_EQ(E_UNEXPECTED, file->Load((dir / "a.bin").u16string().c_str(), nullptr));
  LPOLESTR name = nullptr;
  // The media type starts zeroed so FreeMediaType is valid even if GetCurFile fills in no format
  // block.
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(S_OK, file->GetCurFile(&name, &mt));
  EXPECT_EQ((dir / "a.bin").u16string(), std::u16string(name));
  EXPECT_EQ(MEDIATYPE_Stream, mt.majortype);
  // GetCurFile hands over the name in CoTaskMem memory, which the caller frees.
  CoTaskMemFree(name);
  FreeMediaType(mt);
}

// Builds a FileSource over 1000 pattern bytes held in memory, reached through its output pin's
// IAsyncReader.
class MemoryReader : public ::testing::Test {
 protected:
  void SetUp() override {
    auto memory = std::make_unique<MemoryByteSource>(pattern_bytes(1000));
    // Ownership moves into the filter, and this raw pointer stays in the fixture to inject faults
    // afterwards. It is valid only while `source` keeps the filter alive.
    bytes = memory.get();
    HRESULT hr = S_OK;
    // The filter is made with new, and its reference comes from the QueryInterface on the next
    // line; the hr it reports is not checked.
    auto* filter = new FileSource(std::move(memory), CMediaType(&MEDIATYPE_Stream), &hr);
    filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(source.GetAddressOf()));
    auto pin = first_pin(source.Get());
    reader = query<IAsyncReader>(pin);
    ASSERT_TRUE(reader);
    // Two 400-byte buffers, aligned to 1 and without prefix. That is enough for the two requests a
    // test keeps outstanding.
    ALLOCATOR_PROPERTIES props{2, 400, 1, 0};
    // With no preferred allocator passed, the reader supplies one. It must be committed before
    // GetBuffer hands out samples.
    ASSERT_EQ(S_OK, reader->RequestAllocator(nullptr, &props, allocator.GetAddressOf()));
    ASSERT_EQ(S_OK, allocator->Commit());
  }
  void TearDown() override {
    if (allocator) allocator->Decommit();
  }
  // The reader takes a sample's times as byte offsets scaled by 10,000,000, so sample_for(800,
  // 1200) asks for bytes 800 to 1200.
  com::ComPtr<IMediaSample> sample_for(LONGLONG from, LONGLONG to) {
    com::ComPtr<IMediaSample> s;
    EXPECT_EQ(S_OK, allocator->GetBuffer(s.GetAddressOf(), nullptr, nullptr, 0));
    REFERENCE_TIME start = from * 10'000'000, stop = to * 10'000'000;
    s->SetTime(&start, &stop);
    return s;
  }

  MemoryByteSource* bytes = nullptr;
  com::ComPtr<IBaseFilter> source;
  com::ComPtr<IAsyncReader> reader;
  com::ComPtr<IMemAllocator> allocator;
};

TEST_F(MemoryReader, SyncReadIsShortOnlyAtTheEnd) {
  const auto expected = pattern_bytes(1000);
  bytes->cut_reads_at(100, 7);  // as pread may return less: the reader asks again
  BYTE buffer[300];
  // Even though the byte source returns short reads, SyncRead keeps asking until all 300 bytes are
  // in and reports S_OK.
  EXPECT_EQ(S_OK, reader->SyncRead(0, 300, buffer));
  EXPECT_TRUE(std::equal(buffer, buffer + 300, expected.begin()));
  std::memset(buffer, 0, sizeof buffer);
  // Bytes 900 to 1200 run past the 1000-byte end: only the 100 bytes that exist are copied, and
  // the result is S_FALSE.
  EXPECT_EQ(S_FALSE, reader->SyncRead(900, 300, buffer));
  EXPECT_TRUE(std::equal(buffer, buffer + 100, expected.begin() + 900));
  // A read that starts exactly at the end also gets S_FALSE, with nothing copied.
  EXPECT_EQ(S_FALSE, reader->SyncRead(1000, 10, buffer));
  EXPECT_EQ(E_INVALIDARG, reader->SyncRead(-1, 10, buffer));
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(S_OK, reader->Length(&total, &available));
  EXPECT_EQ(1000, total);
  EXPECT_EQ(1000, available);

  bytes->fail_reads_at(500, E_FAIL);
  // Bytes 400 to 600 cross the failing offset 500, so the byte source's own error comes back. A
  // read below that offset still succeeds afterwards.
  EXPECT_EQ(E_FAIL, reader->SyncRead(400, 200, buffer));
  EXPECT_EQ(S_OK, reader->SyncRead(0, 200, buffer));
}

TEST_F(MemoryReader, RequestsCompleteInOrderWithTheirUserValuesAndTheLastIsShort) {
  auto a = sample_for(0, 400);
  auto b = sample_for(800, 1200);  // runs past the end
  ASSERT_EQ(S_OK, reader->Request(a.Get(), 11));
  ASSERT_EQ(S_OK, reader->Request(b.Get(), 22));
  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  // A full read completes with S_OK and a short one with S_FALSE. Each completed sample's
  // reference passes to the caller, hence the Release calls.
  EXPECT_EQ(S_OK, reader->WaitForNext(1000, &done, &user));
  EXPECT_EQ(a.Get(), done);
  EXPECT_EQ(11u, user);
  EXPECT_EQ(400, done->GetActualDataLength());
  done->Release();
  EXPECT_EQ(S_FALSE, reader->WaitForNext(1000, &done, &user));
  EXPECT_EQ(b.Get(), done);
  EXPECT_EQ(22u, user);
  EXPECT_EQ(200, done->GetActualDataLength());
  REFERENCE_TIME start = 0, stop = 0;
  done->GetTime(&start, &stop);
  // The stop time is cut back to the end of the data: byte 1000, not the requested 1200.
  EXPECT_EQ(1000 * 10'000'000LL, stop);  // the times say what was read
  done->Release();
  // With nothing pending, the wait times out after 10 ms and `done` is set to null.
  EXPECT_EQ(VFW_E_TIMEOUT, reader->WaitForNext(10, &done, &user));
  EXPECT_EQ(nullptr, done);

  // A sample without times cannot be placed.
  a.Reset();
  // Both samples are released first, because the allocator has only two buffers and GetBuffer
  // would wait for one otherwise.
  b.Reset();
  com::ComPtr<IMediaSample> untimed;
  ASSERT_EQ(S_OK, allocator->GetBuffer(untimed.GetAddressOf(), nullptr, nullptr, 0));
  untimed->SetTime(nullptr, nullptr);
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, reader->Request(untimed.Get(), 0));
}

TEST_F(MemoryReader, FlushingHandsBackPendingSamplesAndRefusesNewRequests) {
  auto a = sample_for(0, 100);
  ASSERT_EQ(S_OK, reader->Request(a.Get(), 1));
  EXPECT_EQ(S_OK, reader->BeginFlush());
  // While flushing, new requests are refused; the temporary sample goes back to the allocator when
  // the statement ends.
  EXPECT_EQ(VFW_E_WRONG_STATE, reader->Request(sample_for(0, 10).Get(), 2));
  IMediaSample* done = nullptr;
  DWORD_PTR user = 0;
  // The pending sample is handed back unread, with a failure code, so its owner can release it.
  EXPECT_TRUE(FAILED(reader->WaitForNext(INFINITE, &done, &user)));
  EXPECT_EQ(a.Get(), done);
  if (done) done->Release();
  EXPECT_EQ(VFW_E_TIMEOUT, reader->WaitForNext(INFINITE, &done, &user));  // returns at once
  EXPECT_EQ(nullptr, done);
  EXPECT_EQ(S_OK, reader->EndFlush());
  // After EndFlush, the sample handed back by the flush can be requested again and completes
  // normally.
  EXPECT_EQ(S_OK, reader->Request(a.Get(), 3));
  EXPECT_EQ(S_OK, reader->WaitForNext(1000, &done, &user));
  done->Release();
}

TEST(FileSource, AReadFailureInAGraphEndsItWithErrorAbort) {
  auto memory = std::make_unique<MemoryByteSource>(pattern_bytes(300000));
  // With 64 KiB buffers, bytes 0 to 131071 fill two buffers, and the third buffer, starting at
  // 131072, contains offset 150000 and fails.
  memory->fail_reads_at(150000, E_FAIL);
  HRESULT hr = S_OK;
  auto* filter = new FileSource(std::move(memory), CMediaType(&MEDIATYPE_Stream), &hr);
  com::ComPtr<IBaseFilter> source;
  filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(source.GetAddressOf()));
  const fs::path dir = scratch_folder("file-source-failure");
  EXPECT_EQ(EC_ERRORABORT, run_to_end(source.Get(), dir / "out.bin"));
  EXPECT_EQ(131072u, file_bytes(dir / "out.bin").size());  // the buffers before the failure
}

}  // namespace
}  // namespace dshow::runtime

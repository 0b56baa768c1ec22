// The filter against a camera served by the test on 127.0.0.1: pins made from what the camera
// sends, configuration, state changes, and audio delivered as PCM through a recording sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <com/com_ptr.h>

#include "codec/g711.h"
#include "codec/g726_audio_decoder.h"
#include "http_camera_pin.h"
#include "http_camera_source.h"
#include "pictures.h"
#include "recording_sink.h"
#include "test_http_server.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' allocator statistics (declared here: GCC ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks wait in the sanitizer's quarantine, which would count as the process's memory in
// the tests that bound it; a small quarantine keeps those figures about the code.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=8";
}
#endif

namespace {

using camfetch::CHttpCameraPin;
using camfetch::CHttpCameraSource;
using camfetch_test::DirectGraph;
using camfetch_test::RecordingSink;

std::mutex g_log_mutex;
std::vector<std::string> g_log;

void CollectLog(const WCHAR* line) {
  std::u16string wide(line);
  std::lock_guard lock(g_log_mutex);
  // Past the "[MM-DD hh:mm:ss] " stamp.
  g_log.emplace_back(wide.begin() + std::min<size_t>(17, wide.size()), wide.end());
}

int LogCount(const std::string& prefix) {
  std::lock_guard lock(g_log_mutex);
  return static_cast<int>(std::count_if(g_log.begin(), g_log.end(),
                                        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

std::string Part(const std::string& type, const std::string& body) {
  return "--myb\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body + "\r\n";
}

// Audio payloads whose bytes differ from part to part, so that order and decoding show.
std::string AudioBytes(size_t n, int seed) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13) & 0xFF);
  return bytes;
}

// A camera sending the given parts, in turn, every `interval_ms`, until the client leaves.
class Camera {
 public:
  using Parts = std::function<std::string(int index)>;
  explicit Camera(Parts parts, int interval_ms = 20)
      : parts_(std::move(parts)),
        server_([this, interval_ms](const test_http::Request&, test_http::Peer& peer) {
          if (!peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myb\r\n\r\n"))
            return;
          for (int i = 0;; ++i) {
            if (!peer.Send(parts_(i))) return;
            if (peer.Pause(interval_ms)) return;
          }
        }) {}
  std::u16string url() const { return Wide(server_.url("/cam")); }
  int requests() const { return server_.requests(); }

 private:
  Parts parts_;
  test_http::Server server_;
};

// Polls `done` for up to `ms`.
bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The size the picture pin offers.
void ExpectPictureSize(CHttpCameraSource* filter, int width, int height) {
  CMediaType mt;
  ASSERT_EQ(static_cast<CHttpCameraPin*>(filter->GetPin(0))->GetMediaType(0, &mt), S_OK);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
  EXPECT_EQ(vih->bmiHeader.biWidth, width);
  EXPECT_EQ(vih->bmiHeader.biHeight, -height);
}

class FilterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = E_FAIL;
    filter_ = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
    ASSERT_EQ(hr, S_OK);
    ref_ = static_cast<IBaseFilter*>(filter_);
    std::lock_guard lock(g_log_mutex);
    g_log.clear();
  }

  HRESULT Configure(const std::u16string& url, int pre_buffer = 2) {
    return filter_->SetParam(FALSE, u"", url.c_str(), 0, u"", u"", pre_buffer, 0, 0, &CollectLog);
  }

  std::u16string PinName(int n) {
    PIN_INFO info{};
    if (filter_->GetPin(n)->QueryPinInfo(&info) != S_OK) return u"";
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
  }

  CHttpCameraSource* filter_ = nullptr;
  com::ComPtr<IBaseFilter> ref_;
};

TEST_F(FilterFixture, MakesOnePinPerStreamInTheOrderFirstSeen) {
  qj_test::GdiplusSession gdiplus;
  const std::string jpeg = qj_test::MakeJpeg(32, 24);
  Camera camera(
      [&](int i) { return i % 2 ? Part("audio/PCMU", AudioBytes(160, i)) : Part("image/jpeg", jpeg); });
  ASSERT_EQ(Configure(camera.url()), S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 2);
  EXPECT_EQ(PinName(0), u"RGB24 Output");
  EXPECT_EQ(PinName(1), u"G711 PCM ULAW -> PCMOutput");
  EXPECT_EQ(filter_->GetPin(2), nullptr);
  EXPECT_EQ(LogCount("Filter SetParam S_OK"), 1);

  // The RGB pin takes the size of the pictures the camera sent.
  ExpectPictureSize(filter_, 32, 24);

  // Later settings keep the pins.
  ASSERT_EQ(Configure(u"none"), S_OK);
  EXPECT_EQ(filter_->GetPinCount(), 2);
}

TEST_F(FilterFixture, NoPinWithoutACameraStream) {
  test_http::Server html([](const test_http::Request&, test_http::Peer& peer) {
    peer.Send(test_http::Answer("200 OK", "Content-Type: text/html\r\n", "<html></html>"));
  });
  const int refused = test_http::UnusedPort();
  const std::u16string urls[] = {
      u"",                                                                // never configured
      u"rtsp://127.0.0.1/cam",                                            // not an HTTP address
      Wide(html.url("/")),                                                // a web page
      Wide("http://127.0.0.1:" + std::to_string(refused) + "/cam.mjpg"),  // nothing listens
  };
  for (const std::u16string& url : urls) {
    SCOPED_TRACE(std::string(url.begin(), url.end()));
    HRESULT hr = E_FAIL;
    auto* filter = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
    com::ComPtr<IBaseFilter> ref(static_cast<IBaseFilter*>(filter));
    if (!url.empty()) {
      EXPECT_EQ(filter->SetParam(FALSE, u"", url.c_str(), 0, u"", u"", 1, 0, 0, nullptr), S_OK);
    }
    EXPECT_EQ(filter->GetPinCount(), 0);
    EXPECT_EQ(filter->GetPin(0), nullptr);
  }
}

TEST_F(FilterFixture, AnswersIAVFileReaderAndRefusesNullStrings) {
  com::ComPtr<IAVFileReader> reader;
  ASSERT_EQ(ref_->QueryInterface(IID_IAVFileReader, reinterpret_cast<void**>(reader.GetAddressOf())), S_OK);
  com::ComPtr<IBaseFilter> back;
  ASSERT_EQ(reader->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(back.GetAddressOf())), S_OK);
  EXPECT_EQ(back.Get(), ref_.Get());
  EXPECT_EQ(reader->SetParam(FALSE, nullptr, u"x", 0, u"", u"", 1, 0, 0, nullptr), E_POINTER);
  EXPECT_EQ(reader->SetParam(FALSE, u"", nullptr, 0, u"", u"", 1, 0, 0, nullptr), E_POINTER);
  EXPECT_EQ(reader->SetParam(FALSE, u"", u"x", 0, nullptr, u"", 1, 0, 0, nullptr), E_POINTER);
  EXPECT_EQ(reader->SetParam(FALSE, u"", u"x", 0, u"", nullptr, 1, 0, 0, nullptr), E_POINTER);
}

// Tools that only name a source's file give the camera URL through IFileSourceFilter.
TEST_F(FilterFixture, LoadTakesTheCameraUrl) {
  Camera camera([&](int i) { return Part("audio/PCMU", AudioBytes(160, i)); });
  com::ComPtr<IFileSourceFilter> file;
  ASSERT_EQ(ref_->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(file.GetAddressOf())), S_OK);
  EXPECT_EQ(file->Load(nullptr, nullptr), E_POINTER);
  ASSERT_EQ(file->Load(camera.url().c_str(), nullptr), S_OK);
  EXPECT_EQ(filter_->GetPinCount(), 1);
  LPOLESTR name = nullptr;
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(file->GetCurFile(&name, &mt), S_OK);
  EXPECT_EQ(std::u16string(name), camera.url());
  CoTaskMemFree(name);

  HRESULT hr = E_FAIL;
  auto* other = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
  com::ComPtr<IBaseFilter> other_ref(static_cast<IBaseFilter*>(other));
  const std::u16string refused = Wide("http://127.0.0.1:" + std::to_string(test_http::UnusedPort()) + "/");
  EXPECT_EQ(static_cast<IFileSourceFilter*>(other)->Load(refused.c_str(), nullptr), E_FAIL);
}

TEST_F(FilterFixture, ConnectsOncePerRunAndCannotCueWhilePaused) {
  qj_test::GdiplusSession gdiplus;
  const std::string jpeg = qj_test::MakeJpeg(16, 16);
  Camera camera([&](int) { return Part("image/jpeg", jpeg); });
  ASSERT_EQ(Configure(camera.url()), S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 1);
  EXPECT_EQ(camera.requests(), 1);

  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter_->GetState(0, nullptr), E_POINTER);
  EXPECT_EQ(filter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_TRUE(SUCCEEDED(filter_->Pause()));
  EXPECT_EQ(filter_->GetState(0, &state), VFW_S_CANT_CUE);
  EXPECT_EQ(state, State_Paused);
  ASSERT_TRUE(SUCCEEDED(filter_->Run(0)));
  EXPECT_EQ(filter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  ASSERT_TRUE(SUCCEEDED(filter_->Pause()));
  ASSERT_TRUE(SUCCEEDED(filter_->Run(0)));
  // Run connects on the reader's thread, without waiting.
  EXPECT_TRUE(WaitFor([&] { return camera.requests() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(camera.requests(), 2);
  // The running reader's settings stay as they are.
  EXPECT_EQ(Configure(u"http://127.0.0.1:1/"), VFW_E_NOT_STOPPED);
  EXPECT_EQ(LogCount("Filter Run"), 2);
  ASSERT_TRUE(SUCCEEDED(filter_->Stop()));
  EXPECT_EQ(LogCount("Filter Stop"), 1);
  ASSERT_TRUE(SUCCEEDED(filter_->Run(0)));
  EXPECT_TRUE(WaitFor([&] { return camera.requests() == 3; }));
  ASSERT_TRUE(SUCCEEDED(filter_->Stop()));
}

// A camera that answers with one still picture: with the refresh setting, every picture taken
// fetches the next one, and each arrives as djpeg decodes it.
TEST_F(FilterFixture, StillPictureCameraRefreshesEachFrame) {
  if (!qj_test::HaveJpegTools()) GTEST_SKIP() << "cjpeg or djpeg missing";
  std::vector<std::string> jpegs;
  std::vector<std::string> references;
  for (int seed = 0; seed < 3; ++seed) {
    jpegs.push_back(qj_test::MakeJpeg(41, 30, seed));
    int w = 0, h = 0;
    references.push_back(qj_test::ReferenceRows(jpegs.back(), &w, &h));
  }
  std::atomic<int> served{0};
  test_http::Server server([&](const test_http::Request&, test_http::Peer& peer) {
    const std::string& jpeg = jpegs[static_cast<size_t>(served++ % 3)];
    peer.Send(test_http::Answer("200 OK", "Content-Type: image/jpeg\r\n", jpeg));
  });
  ASSERT_EQ(
      filter_->SetParam(FALSE, u"", Wide(server.url("/snap.jpg")).c_str(), 1, u"", u"", 1, 0, 0, &CollectLog),
      S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 1);
  EXPECT_EQ(PinName(0), u"RGB24 Output");
  RecordingSink* recorder = new RecordingSink;
  com::ComPtr<IBaseFilter> sink(recorder);
  DirectGraph graph(ref_.Get(), filter_->GetPin(0), recorder);
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(recorder->WaitForSamples(4, 10000));
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));
  const auto samples = recorder->Samples();
  std::set<size_t> seen;
  for (const auto& sample : samples) {
    const auto match = std::find(references.begin(), references.end(), sample.bytes);
    ASSERT_NE(match, references.end());
    seen.insert(static_cast<size_t>(match - references.begin()));
  }
  EXPECT_GE(seen.size(), 2u);
  EXPECT_GE(served.load(), 4);
}

struct AudioCase {
  const char* type;
  int codec;
  size_t payload;
  size_t pcm;
};

// Audio parts come out as 16-bit PCM, decoded as the codec library decodes them, stamped with
// their reception time (+1 and +2), one sample per part.
TEST_F(FilterFixture, DeliversDecodedAudioStamped) {
  const AudioCase cases[] = {
      {"audio/PCMU", QJ::kCodecG711Ulaw, 160, 320},
      {"audio/32kadpcm", QJ::kCodecG726_32k, 160, 640},
      {"audio/16kadpcm", QJ::kCodecG726_16k, 100, 800},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.type);
    HRESULT hr = E_FAIL;
    auto* filter = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
    com::ComPtr<IBaseFilter> ref(static_cast<IBaseFilter*>(filter));
    Camera camera([&](int i) { return Part(c.type, AudioBytes(c.payload, i)); });
    ASSERT_EQ(filter->SetParam(FALSE, u"", camera.url().c_str(), 0, u"", u"", 2, 0, 0, nullptr), S_OK);
    ASSERT_EQ(filter->GetPinCount(), 1);
    com::ComPtr<IBaseFilter> sink(new RecordingSink);
    DirectGraph graph(ref.Get(), filter->GetPin(0), static_cast<RecordingSink*>(sink.Get()));
    ASSERT_EQ(graph.Connect(), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    auto* recorder = static_cast<RecordingSink*>(sink.Get());
    ASSERT_TRUE(recorder->WaitForSamples(4, 10000));
    ASSERT_TRUE(SUCCEEDED(graph.Stop()));

    const std::vector<camfetch_test::ReceivedSample> samples = recorder->Samples();
    // Which part came first depends on when Run connected; find it from the first sample.
    std::string expected_first;
    int first_index = -1;
    for (int i = 0; i < 400 && first_index < 0; ++i) {
      std::string pcm(c.pcm, '\0');
      const std::string payload = AudioBytes(c.payload, i);
      if (c.codec == QJ::kCodecG711Ulaw) {
        QJ::G711AudioDecoder<0> decoder;
        decoder.Decode(reinterpret_cast<const unsigned char*>(payload.data()),
                       static_cast<int>(payload.size()), reinterpret_cast<unsigned char*>(pcm.data()),
                       nullptr);
        if (pcm == samples[0].bytes) first_index = i;
      } else {
        first_index = samples[0].bytes.size() == c.pcm ? 0 : -1;
        break;
      }
    }
    ASSERT_GE(first_index, 0);
    REFERENCE_TIME last = 0;
    for (const auto& s : samples) {
      EXPECT_EQ(s.bytes.size(), c.pcm);
      ASSERT_TRUE(s.timed);
      EXPECT_EQ(s.start % 10000, 1);
      EXPECT_EQ(s.stop, s.start + 1);
      EXPECT_GE(s.start, last);
      last = s.start;
    }
  }
}

// The G.726 decoder keeps its state from part to part: the pin's output equals one decoder run
// over the parts in the order they arrived.
TEST_F(FilterFixture, G726StateCarriesAcrossParts) {
  // Every part alike, so that the result does not depend on which part came first.
  const std::string payload = AudioBytes(160, 3);
  Camera camera([&](int) { return Part("audio/32kadpcm", payload); });
  ASSERT_EQ(Configure(camera.url()), S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 1);
  RecordingSink* recorder = new RecordingSink;
  com::ComPtr<IBaseFilter> sink(recorder);
  DirectGraph graph(ref_.Get(), filter_->GetPin(0), recorder);
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(recorder->WaitForSamples(3, 10000));
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));
  QJ::G726AudioDecoder<2, 4> reference;
  const auto samples = recorder->Samples();
  for (size_t i = 0; i < samples.size(); ++i) {
    std::string pcm(640, '\0');
    reference.Decode(reinterpret_cast<const unsigned char*>(payload.data()), 160,
                     reinterpret_cast<unsigned char*>(pcm.data()), nullptr);
    EXPECT_TRUE(samples[i].bytes == pcm) << "sample " << i;
  }
}

// Paused before the first Run there is nothing to send: no sample at all. Run fills the
// pre-buffer before the pin takes anything (which it would otherwise drain while Run waits for
// it), then frames flow.
TEST_F(FilterFixture, DeliversNothingUntilItRuns) {
  // Parts of a whole read chunk each, so that they arrive one at a time.
  Camera camera([&](int i) { return Part("audio/PCMU", AudioBytes(4096, i)); });
  ASSERT_EQ(Configure(camera.url(), 4), S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 1);
  RecordingSink* recorder = new RecordingSink;
  com::ComPtr<IBaseFilter> sink(recorder);
  DirectGraph graph(ref_.Get(), filter_->GetPin(0), recorder);
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(graph.Pause(), S_OK);
  EXPECT_FALSE(recorder->WaitForSamples(1, 300));
  ASSERT_EQ(graph.Run(), S_OK);
  EXPECT_TRUE(recorder->WaitForSamples(2, 10000));
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));
  for (const auto& s : recorder->Samples()) EXPECT_EQ(s.bytes.size(), 8192u);
  std::lock_guard lock(g_log_mutex);
  const auto run = std::find(g_log.begin(), g_log.end(), "Filter Run");
  ASSERT_NE(run, g_log.end());
  EXPECT_TRUE(
      std::none_of(g_log.begin(), run, [](const std::string& l) { return l.rfind("Put A Frame", 0) == 0; }));
}

// A part too large for the sample is dropped with a log line; the stream goes on.
TEST_F(FilterFixture, DropsAnOversizedFrameAndKeepsStreaming) {
  // 1.2 MB of 16 kbit/s G.726 decodes to 9.6 MB, more than the 8 MiB sample.
  const std::string huge = AudioBytes(1200000, 1);
  Camera camera([&](int i) { return Part("audio/16kadpcm", i == 3 ? huge : AudioBytes(100, i)); });
  ASSERT_EQ(Configure(camera.url(), 1), S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 1);
  RecordingSink* recorder = new RecordingSink;
  com::ComPtr<IBaseFilter> sink(recorder);
  DirectGraph graph(ref_.Get(), filter_->GetPin(0), recorder);
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(recorder->WaitForSamples(8, 10000));
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));
  EXPECT_EQ(LogCount("Drop A Frame size=1200000"), 1);
  EXPECT_EQ(recorder->EndOfStreams(), 0);
  for (const auto& s : recorder->Samples()) EXPECT_EQ(s.bytes.size(), 800u);
}

// A camera that stops sending in the middle of a part: Stop still returns promptly.
TEST_F(FilterFixture, StopReturnsPromptlyFromAStalledCamera) {
  std::atomic<int> connections{0};
  test_http::Server server([&](const test_http::Request&, test_http::Peer& peer) {
    const int n = connections++;
    if (!peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myb\r\n\r\n")) return;
    // Reads wait for whole 4096-byte chunks, as WinINet's do: send several chunks' worth.
    for (int i = 0; i < 60; ++i) {
      if (!peer.Send(Part("audio/PCMU", AudioBytes(160, i)))) return;
    }
    // The second connection stops in the middle of a part and says nothing more.
    if (n > 0) peer.Send("--myb\r\nContent-Type: audio/PCMU\r\n\r\n");
    peer.Pause(60000);
  });
  ASSERT_EQ(Configure(Wide(server.url("/cam"))), S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 1);
  RecordingSink* recorder = new RecordingSink;
  com::ComPtr<IBaseFilter> sink(recorder);
  DirectGraph graph(ref_.Get(), filter_->GetPin(0), recorder);
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  ASSERT_TRUE(recorder->WaitForSamples(2, 10000));
  auto stopped = std::async(std::launch::async, [&] { return graph.Stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(SUCCEEDED(stopped.get()));
  server.Stop();
}

// Peak resident memory of this process in kB, since the last ResetPeak (each test case runs in a
// process of its own).
long PeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Bytes the program holds on the heap, under a sanitizer whose allocator counts them (its shadow
// memory and the freed blocks it keeps would blur resident memory); 0 otherwise.
size_t HeldBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return 0;
#endif
}

// A multipart camera whose handler sends `parts(i)` every `interval_ms`, counting what it sent.
test_http::Server::Handler MultipartCamera(std::function<std::string(int)> parts, int interval_ms,
                                           std::atomic<int>* sent = nullptr) {
  return [parts, interval_ms, sent](const test_http::Request&, test_http::Peer& peer) {
    if (!peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myb\r\n\r\n")) return;
    for (int i = 0;; ++i) {
      if (!peer.Send(parts(i))) return;
      if (sent) ++*sent;
      if (interval_ms > 0 && peer.Pause(interval_ms)) return;
      if (peer.stopping()) return;
    }
  };
}

struct SilentCase {
  const char* name;
  std::function<void(test_http::Peer&)> answer;  // the camera from the second connection on
};

// Whatever the camera does once the graph runs (sends a byte a second, parts that are no picture,
// one endless part, or closes at once), Run returns at once and a Stop soon after, from another
// thread, too: the connection and its pre-buffer are the reader's thread's business.
TEST_F(FilterFixture, RunAndStopNeverWaitForTheCamera) {
  qj_test::GdiplusSession gdiplus;
  const std::string jpeg = qj_test::MakeJpeg(32, 24);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myb\r\n\r\n";
  const SilentCase cases[] = {
      {"a byte a second",
       [&](test_http::Peer& p) {
         if (p.Send(head))
           while (p.Send("-") && !p.Pause(1000)) {
           }
       }},
      {"parts that are no picture",
       [&](test_http::Peer& p) {
         if (p.Send(head))
           while (p.Send(Part("image/jpeg", "<html><body>login</body></html>")) && !p.Pause(20)) {
           }
       }},
      {"one endless part",
       [&](test_http::Peer& p) {
         if (!p.Send(head + "--myb\r\nContent-Type: image/jpeg\r\nContent-Length: 10000000000\r\n\r\n")) return;
         const std::string block(65536, 'x');
         while (p.Send(block) && !p.stopping()) {
         }
       }},
      {"closes at once", [](test_http::Peer&) {}},
  };
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = E_FAIL;
    auto* filter = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
    com::ComPtr<IBaseFilter> ref(static_cast<IBaseFilter*>(filter));
    std::atomic<int> connections{0};
    test_http::Server camera([&](const test_http::Request&, test_http::Peer& peer) {
      if (connections++ > 0) return c.answer(peer);
      if (!peer.Send(head)) return;
      for (int i = 0; peer.Send(Part("image/jpeg", jpeg)) && !peer.Pause(20); ++i) {
      }
    });
    ASSERT_EQ(filter->SetParam(FALSE, u"", Wide(camera.url("/cam")).c_str(), 0, u"", u"", 5, 0, 0, &CollectLog),
              S_OK);
    ASSERT_EQ(filter->GetPinCount(), 1);
    RecordingSink* recorder = new RecordingSink;
    com::ComPtr<IBaseFilter> sink(recorder);
    DirectGraph graph(ref.Get(), filter->GetPin(0), recorder);
    ASSERT_EQ(graph.Connect(), S_OK);
    auto ran = std::async(std::launch::async, [&] { return graph.Run(); });
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(ran.get(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto stopped = std::async(std::launch::async, [&] { return graph.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_TRUE(SUCCEEDED(stopped.get()));
    EXPECT_EQ(recorder->Count(), 0u);
    camera.Stop();
  }
}

struct OddFirstCase {
  const char* name;
  std::string first;  // sent as image/jpeg at the start of every connection
};

// A camera whose every connection starts with an odd part (its placeholder picture, a PNG sent as
// JPEG): the stream takes the size the pictures after it agree on, and they all come through.
TEST_F(FilterFixture, AnOddFirstPartDoesNotSpoilTheStream) {
  if (!qj_test::HaveJpegTools()) GTEST_SKIP() << "cjpeg or djpeg missing";
  qj_test::GdiplusSession gdiplus;
  const std::string jpeg = qj_test::MakeJpeg(64, 48);
  const OddFirstCase cases[] = {
      {"PNG", qj_test::MakePng(40, 30)},
      {"321x241 JPEG", qj_test::MakeJpeg(321, 241)},
  };
  for (const OddFirstCase& c : cases) {
    SCOPED_TRACE(c.name);
    HRESULT hr = E_FAIL;
    auto* filter = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
    com::ComPtr<IBaseFilter> ref(static_cast<IBaseFilter*>(filter));
    test_http::Server camera(
        MultipartCamera([&](int i) { return Part("image/jpeg", i == 0 ? c.first : jpeg); }, 20));
    ASSERT_EQ(filter->SetParam(FALSE, u"", Wide(camera.url("/cam")).c_str(), 0, u"", u"", 2, 0, 0, &CollectLog),
              S_OK);
    ASSERT_EQ(filter->GetPinCount(), 1);
    ExpectPictureSize(filter, 64, 48);
    RecordingSink* recorder = new RecordingSink;
    com::ComPtr<IBaseFilter> sink(recorder);
    DirectGraph graph(ref.Get(), filter->GetPin(0), recorder);
    ASSERT_EQ(graph.Connect(), S_OK);
    ASSERT_EQ(graph.Run(), S_OK);
    EXPECT_TRUE(recorder->WaitForSamples(10, 10000));
    ASSERT_TRUE(SUCCEEDED(graph.Stop()));
    // The odd part of the second connection is scaled to the stream's size, not dropped.
    for (const auto& s : recorder->Samples()) EXPECT_EQ(s.bytes.size(), 64u * 3 * 48);
    camera.Stop();
  }
}

// The camera is down when the graph runs (restarting between the probe and Run, say): the
// source keeps trying, says so in its log, and pictures flow once the camera is back.
TEST_F(FilterFixture, ReachesACameraThatComesBackAfterRun) {
  qj_test::GdiplusSession gdiplus;
  const std::string jpeg = qj_test::MakeJpeg(16, 16);
  const auto handler = MultipartCamera([&](int) { return Part("image/jpeg", jpeg); }, 20);
  auto camera = std::make_unique<test_http::Server>(handler);
  const int port = camera->port();
  ASSERT_EQ(Configure(Wide(camera->url("/cam"))), S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 1);
  camera.reset();

  RecordingSink* recorder = new RecordingSink;
  com::ComPtr<IBaseFilter> sink(recorder);
  DirectGraph graph(ref_.Get(), filter_->GetPin(0), recorder);
  ASSERT_EQ(graph.Connect(), S_OK);
  ASSERT_EQ(graph.Run(), S_OK);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(recorder->Count(), 0u);
  camera = std::make_unique<test_http::Server>(handler, port);
  EXPECT_TRUE(recorder->WaitForSamples(3, 15000));
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));
  EXPECT_GE(LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Failed"), 1);
  EXPECT_EQ(LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Success"), 1);
  // Each failed attempt says why.
  EXPECT_GE(LogCount("HttpQueryInfo Failed"),
            LogCount("HTTPAVFileReaderHTTPClientCallback Reconnect Failed"));
}

// A 1-bit BMP of `width` x `height`: its rows are all there, an eighth of a byte a pixel.
std::string OneBitBmp(int width, int height) {
  const size_t row = ((static_cast<size_t>(width) + 31) / 32) * 4;
  const size_t offset = 14 + 40 + 8;
  std::string file(offset + row * static_cast<size_t>(height), '\0');
  auto put32 = [&](size_t at, size_t v) {
    for (int b = 0; b < 4; ++b) file[at + static_cast<size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, file.size());
  put32(10, offset);
  put32(14, 40);
  put32(18, static_cast<size_t>(width));
  put32(22, static_cast<size_t>(height));
  file[26] = 1;  // planes
  file[28] = 1;  // bits per pixel
  return file;
}

// Pictures whose header claims more than the limits (a decompression bomb first of all, which
// would otherwise also set the stream's size), in every format the decoder takes, are refused
// from their header, with a log line, costing no memory: the run peaks within 100 MB of a run of
// plain pictures, and the pictures between them keep coming.
TEST_F(FilterFixture, RefusesPictureBombsWithoutTheirMemory) {
  qj_test::GdiplusSession gdiplus;
  const std::string jpeg = qj_test::MakeJpeg(64, 48);
  const std::vector<std::string> bombs = {
      qj_test::WithDeclaredSize(jpeg, 16383, 16384),  // beyond 8192 x 8192
      qj_test::WithDeclaredSize(jpeg, 2553, 63219),   // tall and thin
      qj_test::WithDeclaredSize(jpeg, 4000, 3000),    // within 8192 x 8192, not within a sample
      qj_test::WithDeclaredSize(jpeg, 2000, 1000),    // fits a sample; its data ends at once
      qj_test::MakePng(8000, 8000, true),             // 192 MB of rows in a few hundred kB
      OneBitBmp(4000, 4000),                          // 48 MB of rows in 2 MB
  };
  struct Run {
    long peak_kb = 0;
    int jpegs_sent = 0;  // while the graph ran
    size_t delivered = 0;
  };
  // Runs a camera sending `cycle` over and over, until `frames` pictures came through.
  auto run_of = [&](const std::vector<std::string>& cycle, size_t frames) {
    Run out;
    HRESULT hr = E_FAIL;
    auto* filter = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
    com::ComPtr<IBaseFilter> ref(static_cast<IBaseFilter*>(filter));
    std::atomic<bool> running{false};
    std::atomic<int> jpegs{0};
    test_http::Server camera(MultipartCamera(
        [&](int i) {
          const std::string& part = cycle[static_cast<size_t>(i) % cycle.size()];
          if (running && part == jpeg) ++jpegs;
          return Part("image/jpeg", part);
        },
        5));
    ResetPeak();
    EXPECT_EQ(
        filter->SetParam(FALSE, u"", Wide(camera.url("/cam")).c_str(), 0, u"", u"", 1, 0, 0, &CollectLog),
        S_OK);
    EXPECT_EQ(filter->GetPinCount(), 1);
    if (filter->GetPinCount() != 1) return out;
    ExpectPictureSize(filter, 64, 48);
    RecordingSink* recorder = new RecordingSink;
    com::ComPtr<IBaseFilter> sink(recorder);
    DirectGraph graph(ref.Get(), filter->GetPin(0), recorder);
    EXPECT_EQ(graph.Connect(), S_OK);
    EXPECT_EQ(graph.Run(), S_OK);
    // Counted once the reader is connected: the first picture delivered.
    EXPECT_TRUE(recorder->WaitForSamples(1, 15000));
    const size_t first = recorder->Count();
    running = true;
    EXPECT_TRUE(recorder->WaitForSamples(first + frames, 15000));
    running = false;
    out.delivered = recorder->Count() - first;
    EXPECT_TRUE(SUCCEEDED(graph.Stop()));
    for (const auto& s : recorder->Samples()) EXPECT_EQ(s.bytes.size(), 64u * 3 * 48);
    out.jpegs_sent = jpegs.load();
    out.peak_kb = PeakKb();
    return out;
  };
  const Run plain = run_of({jpeg}, 10);
  // The bombs that fit a sample only once the stream has its size.
  const Run bombed = run_of({bombs[0], bombs[1], bombs[2], bombs[4], bombs[5], jpeg, bombs[3], jpeg}, 10);
  EXPECT_LT(bombed.peak_kb, plain.peak_kb + 100 * 1024) << "plain run " << plain.peak_kb << " kB";
  // A PNG bomb as every third part: at least half the pictures between them come through.
  const Run png = run_of({jpeg, jpeg, bombs[4]}, 20);
  EXPECT_LT(png.peak_kb, plain.peak_kb + 100 * 1024) << "plain run " << plain.peak_kb << " kB";
  EXPECT_GE(png.delivered * 2, static_cast<size_t>(png.jpegs_sent));
  const std::pair<size_t, const char*> lines[] = {
      {0, "picture 16383x16384 too large"}, {1, "picture 2553x63219 too large"},
      {2, "picture 4000x3000 too large"},   {3, "Gdiplus::Bitmap::LockBits() Failed"},
      {4, "picture 8000x8000 too large"},   {5, "picture 4000x4000 too large"},
  };
  for (const auto& [bomb, line] : lines)
    EXPECT_GE(LogCount("Drop A Frame size=" + std::to_string(bombs[bomb].size()) + " " + line), 1) << line;
}

// Audio parts of a stream that no connected pin takes out: the cache drops the oldest by bytes,
// so a camera sending megabytes of them leaves memory bounded.
TEST_F(FilterFixture, AnAudioFloodKeepsMemoryBounded) {
  qj_test::GdiplusSession gdiplus;
  const std::string jpeg = qj_test::MakeJpeg(16, 16);
  const std::string audio = AudioBytes(1 << 20, 5);
  std::atomic<int> sent{0};
  test_http::Server camera(MultipartCamera(
      [&](int i) { return i % 2 ? Part("audio/PCMU", audio) : Part("image/jpeg", jpeg); }, 0, &sent));
  ASSERT_EQ(Configure(Wide(camera.url("/cam")), 2), S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 2);
  RecordingSink* recorder = new RecordingSink;
  com::ComPtr<IBaseFilter> sink(recorder);
  DirectGraph graph(ref_.Get(), filter_->GetPin(0), recorder);  // the picture pin only
  ASSERT_EQ(graph.Connect(), S_OK);
  ResetPeak();
  const long before = PeakKb();
  const size_t held_before = HeldBytes();
  const int start = sent.load();
  ASSERT_EQ(graph.Run(), S_OK);
  // 150 MB of audio that nobody takes.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       sent.load() < start + 300 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(sent.load(), start + 300);
  EXPECT_GE(recorder->Count(), 1u);
  const size_t held = HeldBytes();
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));
  if (held_before > 0) {
    EXPECT_LT(held - held_before, 100u << 20);
  } else {
    EXPECT_LT(PeakKb() - before, 100 * 1024);
  }
}

struct FailureCase {
  const char* name;
  std::function<void(test_http::Peer&)> answer;  // null: nothing listens
  const char* log;
};

// Each way a camera can fail is logged with its cause, once per configuration: asking for the
// pins again answers from that one attempt instead of connecting again.
TEST_F(FilterFixture, LogsEachFailureWithItsCauseOnce) {
  const FailureCase cases[] = {
      {"not found", [](test_http::Peer& p) { p.Send(test_http::Answer("404 Not Found", "", "no")); },
       "return status code was not 200"},
      {"web page",
       [](test_http::Peer& p) { p.Send(test_http::Answer("200 OK", "Content-Type: text/html\r\n", "<p>")); },
       "return data was text/html not a static image type"},
      {"silent stream",
       [](test_http::Peer& p) {
         p.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myb\r\n\r\n");
         p.Pause(30000);
       },
       "no frame after 10 seconds"},
      {"nothing listening", nullptr, "HttpQueryInfo Failed"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(g_log_mutex);
      g_log.clear();
    }
    HRESULT hr = E_FAIL;
    auto* filter = static_cast<CHttpCameraSource*>(CHttpCameraSource::CreateInstance(nullptr, &hr));
    com::ComPtr<IBaseFilter> ref(static_cast<IBaseFilter*>(filter));
    std::unique_ptr<test_http::Server> camera;
    std::string url = "http://127.0.0.1:" + std::to_string(test_http::UnusedPort()) + "/cam";
    if (c.answer) {
      camera = std::make_unique<test_http::Server>(
          [&c](const test_http::Request&, test_http::Peer& peer) { c.answer(peer); });
      url = camera->url("/cam");
    }
    const std::u16string wide = Wide(url);
    auto configured = std::async(std::launch::async, [&] {
      return filter->SetParam(FALSE, u"", wide.c_str(), 0, u"", u"", 2, 0, 0, &CollectLog);
    });
    // Within the time-outs: ten seconds for the first frame, a little for the rest.
    ASSERT_EQ(configured.wait_for(std::chrono::seconds(16)), std::future_status::ready);
    EXPECT_EQ(configured.get(), S_OK);
    EXPECT_EQ(LogCount(c.log), 1);
    const int asked = camera ? camera->requests() : 0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(filter->GetPinCount(), 0);
      EXPECT_EQ(filter->GetPin(0), nullptr);
    }
    if (camera) {
      EXPECT_EQ(camera->requests(), asked);
      camera->Stop();
    }
    EXPECT_EQ(LogCount(c.log), 1);
  }
}

// A camera that stalls after a frame: the frame does not wait for more bytes or for the receive
// time-out. The camera sends each part only once the previous one came out of the filter.
TEST_F(FilterFixture, AFrameArrivesWithoutWaitingForTheNext) {
  RecordingSink* recorder = new RecordingSink;
  com::ComPtr<IBaseFilter> sink(recorder);
  std::atomic<bool> running{false};
  test_http::Server camera([&](const test_http::Request&, test_http::Peer& peer) {
    if (!peer.Send("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=myb\r\n\r\n")) return;
    for (int i = 0; !peer.stopping(); ++i) {
      if (!peer.Send(Part("audio/PCMU", AudioBytes(160, i)))) return;
      // While probing, keep the parts coming; once running, one at a time.
      const size_t wanted = recorder->Count() + 1;
      while (running && recorder->Count() < wanted && !peer.stopping()) peer.Pause(5);
      if (!running && peer.Pause(20)) return;
    }
  });
  ASSERT_EQ(Configure(Wide(camera.url("/cam")), 1), S_OK);
  ASSERT_EQ(filter_->GetPinCount(), 1);
  DirectGraph graph(ref_.Get(), filter_->GetPin(0), recorder);
  ASSERT_EQ(graph.Connect(), S_OK);
  running = true;
  ASSERT_EQ(graph.Run(), S_OK);
  // Well inside the ten-second receive time-out a stalled read would wait for.
  for (size_t n = 1; n <= 5; ++n) ASSERT_TRUE(recorder->WaitForSamples(n, 3000)) << "sample " << n;
  ASSERT_TRUE(SUCCEEDED(graph.Stop()));
  camera.Stop();
}

}  // namespace

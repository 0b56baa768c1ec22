// A process with the sink's graph: numbered YUY2 frames at 30 per second into the virtual camera
// sink. Prints "running", then "delivered N" every 100 ms, and "done N" when the frames are out.
//   mirrorcam_child_sink_graph WIDTH HEIGHT FRAMES SECONDS   (FRAMES -1: without end)
#include <cstdio>
#include <cstdlib>

#include "test_filters.h"
#include "vcamera_sink.h"

using namespace mirrorcam_test;

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const LONG width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const long long frames = std::atoll(argv[3]);
  const double seconds = std::atof(argv[4]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  auto graph = NewGraph();
  if (!graph) return 3;
  HRESULT hr = S_OK;
  auto* source = new Yuy2Source(Yuy2Type(width, height, kFrameTime30), frames, &hr);
  auto source_filter = AsFilter(source);
  auto sink = AsFilter(mirrorcam::CVCameraSink::CreateInstance(nullptr, &hr));
  if (!source_filter || !sink) return 4;
  graph->AddFilter(source_filter.Get(), u"Source");
  graph->AddFilter(sink.Get(), u"Sink");
  if (const HRESULT connect = graph->ConnectDirect(FirstPin(source_filter.Get(), PINDIR_OUTPUT).Get(),
                                                   FirstPin(sink.Get(), PINDIR_INPUT).Get(), nullptr);
      FAILED(connect)) {
    std::fprintf(stderr, "the sink did not connect: 0x%08X\n", static_cast<unsigned>(connect));
    return 5;
  }
  auto control = Query<IMediaControl>(graph.Get());
  auto events = Query<IMediaEvent>(graph.Get());
  if (const HRESULT run = control->Run(); FAILED(run)) {
    std::fprintf(stderr, "the sink's graph did not run: 0x%08X\n", static_cast<unsigned>(run));
    return 6;
  }
  std::printf("running\n");
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  for (;;) {
    LONG code = 0;
    const bool complete = events->WaitForCompletion(100, &code) == S_OK;
    std::printf("delivered %lld\n", source->Stream()->delivered.load());
    if (complete || std::chrono::steady_clock::now() > end) break;
  }
  control->Stop();
  std::printf("done %lld\n", source->Stream()->delivered.load());
  return 0;
}

// A process with the camera source's graph: "Tarrowmede Virtual Camera" at WIDTH x HEIGHT YUY2
// into a renderer that checks every frame. Prints "running", then every 100 ms and at the end
// "seen N matched M black B bad X last L backwards K" (frames identical to a sink frame, black
// frames, others, the newest frame number, frames older than the one before).
//   mirrorcam_child_camera_graph WIDTH HEIGHT SECONDS
#include <cstdio>
#include <cstdlib>

#include "test_filters.h"
#include "vcamera_source.h"

using namespace mirrorcam_test;

namespace {

void Report(const char* what, CheckingRenderer* renderer) {
  long long matched = 0, black = 0, bad = 0, last = -1, backwards = 0;
  const auto seen = renderer->Snapshot();
  for (const auto& s : seen) {
    if (s.frame >= 0) {
      ++matched;
      if (s.frame < last) ++backwards;
      last = s.frame;
    } else if (s.frame == -1) {
      ++black;
    } else {
      ++bad;
    }
  }
  std::printf("%s seen %zu matched %lld black %lld bad %lld last %lld backwards %lld\n", what, seen.size(),
              matched, black, bad, last, backwards);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const LONG width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  auto graph = NewGraph();
  if (!graph) return 3;
  HRESULT hr = S_OK;
  auto camera = AsFilter(mirrorcam::CVCameraSource::CreateInstance(nullptr, &hr));
  auto* renderer = new CheckingRenderer(width, height, &hr);
  auto renderer_filter = AsFilter(renderer);
  if (!camera || !renderer_filter) return 4;
  graph->AddFilter(camera.Get(), u"Camera");
  graph->AddFilter(renderer_filter.Get(), u"Checker");
  auto out = FirstPin(camera.Get(), PINDIR_OUTPUT);
  CMediaType wanted = Yuy2Type(width, height, kFrameTime30);
  if (FAILED(Query<IAMStreamConfig>(out.Get())->SetFormat(&wanted))) return 5;
  if (FAILED(graph->ConnectDirect(out.Get(), FirstPin(renderer_filter.Get(), PINDIR_INPUT).Get(), nullptr)))
    return 6;
  auto control = Query<IMediaControl>(graph.Get());
  if (FAILED(control->Run())) return 7;
  std::printf("running\n");
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Report("progress", renderer);
  }
  control->Stop();
  Report("done", renderer);
  return 0;
}

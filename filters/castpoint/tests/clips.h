// Short real clips made by ffmpeg at test time, once per test program, in a temporary folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "parsed_unit.h"

namespace castpoint_test {

// Where each access unit of an Annex B stream begins: a new unit starts at an access unit
// delimiter, a parameter set or SEI after a picture's slices, or at a slice whose
// first_mb_in_slice is 0. The first starts at 0.
inline std::vector<size_t> H264AccessUnitStarts(std::vector<uint8_t> const& es) {
  std::vector<size_t> starts;  // of each NAL unit's start code
  for (size_t i = castpoint::FindStartCode(es.data(), es.size(), 0); i + 3 < es.size();
       i = castpoint::FindStartCode(es.data(), es.size(), i + 3))
    starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
  std::vector<size_t> units{0};
  bool sawSlice = false;
  for (size_t start : starts) {
    size_t const header = start + (es[start + 2] == 1 ? 3 : 4);
    if (header + 1 >= es.size()) break;
    int const type = es[header] & 0x1F;
    bool const slice = type == 1 || type == 5;
    bool const firstSlice = slice && (es[header + 1] & 0x80);
    if (sawSlice && (firstSlice || type == 6 || type == 7 || type == 8 || type == 9)) {
      units.push_back(start);
      sawSlice = false;
    }
    sawSlice = sawSlice || slice;
  }
  return units;
}

class Clips {
 public:
  // The clip of `kind` ("h264", "h264-no-b", "m4v", "m1v", "m2v", "m2v-b", "m4v-b", "aac", "ac3", "mp2",
  // "mp3"; the -b ones with B-frames); empty when
  // ffmpeg could not make it.
  static std::vector<uint8_t> const& Get(std::string const& kind) {
    static Clips clips;
    auto it = clips.fClips.find(kind);
    if (it == clips.fClips.end()) it = clips.fClips.emplace(kind, clips.Make(kind)).first;
    return it->second;
  }

 private:
  // Made on first use only: each test process needs one or two of them.
  std::vector<uint8_t> Make(std::string const& kind) {
    char dir[] = "/tmp/castpoint_clips_XXXXXX";
    if (!::mkdtemp(dir)) return {};
    std::string const video =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -pix_fmt yuv420p ";
    std::string const audio = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 ";
    std::map<std::string, std::string> commands = {
        // Two slices per picture, so access units hold several VCL units.
        // x264's defaults: three B-frames, B-pyramid.
        {"h264", video + "-c:v libx264 -x264-params slices=2 -g 25 -f h264"},
        {"h264-no-b", video + "-c:v libx264 -x264-params bframes=0 -g 25 -f h264"},
        {"m4v", video + "-c:v mpeg4 -f m4v"},
        {"m1v", video + "-c:v mpeg1video -f mpeg1video"},
        {"m2v", video + "-c:v mpeg2video -f mpeg2video"},
        // Two B-frames between references: pictures arrive out of presentation order.
        {"m2v-b", video + "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video"},
        {"m4v-b", video + "-c:v mpeg4 -bf 2 -g 12 -f m4v"},
        {"aac", audio + "-c:a aac -f adts"},
        {"ac3", audio + "-ar 48000 -c:a ac3 -b:a 192k -f ac3"},
        {"mp2", audio + "-c:a mp2 -f mp2"},
        {"mp2-32k", audio + "-ar 32000 -c:a mp2 -f mp2"},
        {"ac3-51", audio + "-ac 6 -ar 48000 -c:a ac3 -f ac3"},
        {"mp3", audio + "-c:a libmp3lame -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3"},
    };
    std::vector<uint8_t> clip;
    std::string path = std::string(dir) + "/clip." + kind;
    if (commands.count(kind) && std::system((commands[kind] + " " + path).c_str()) == 0) {
      std::ifstream file(path, std::ios::binary);
      clip.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
    return clip;
  }
  std::map<std::string, std::vector<uint8_t>> fClips;
};

}  // namespace castpoint_test

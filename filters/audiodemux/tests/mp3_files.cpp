/*
 * Builds the MP3 test inputs and reads them back. A sine tone mixed with pink noise is made by
 * ffmpeg and then encoded, either by lame from a temporary WAV or directly by ffmpeg's libmp3lame.
 * All output goes into one temporary folder shared by the whole process. ffprobe's per-frame or
 * per-packet report is parsed into ProbedFrame records. The tools run through the shell, and each
 * maker returns an empty path when a command fails.
 */
#include "mp3_files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace audiodemux::testing {

namespace fs = std::filesystem;

namespace {

// Owns a directory made by mkdtemp. If mkdtemp fails, path stays empty and the destructor removes
// nothing. Removal errors land in an ignored error_code, so destruction never throws.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "audiodemux_test.XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place in the string's buffer, so pattern holds the created
    // directory's name afterwards.
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// Single-quotes a path so the shell takes its spaces literally.
std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

}  // namespace

// Function-local static: the folder is made on the first call, shared by every later one, and
// removed at program exit.
const fs::path& ScratchFolder() {
  static Folder folder;
  return folder.path;
}

// Resolves name against PROJECT_BIN_DIR, or against "." when that variable is unset, then makes
// the result absolute from the working directory.
std::string BinPath(const std::string& name) {
  const char* bin = std::getenv("PROJECT_BIN_DIR");
  return fs::absolute(std::string(bin ? bin : ".") + "/" + name).string();
}

bool Run(const std::string& command) {
  const int status = std::system(command.c_str());
  // -1 means no shell could be run. Otherwise only a normal exit with code 0 counts, so a command
  // killed by a signal fails.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// A tone with noise under it, so that VBR has something to vary on.
std::string ToneAndNoise(int rate, int channels, double seconds) {
  std::ostringstream inputs;
  // Both sources get the same rate and duration and are mixed by amix. The noise's fixed seed
  // makes every run produce the same audio.
  inputs << "-f lavfi -i 'sine=frequency=440:sample_rate=" << rate << ":duration=" << seconds
         << "' -f lavfi -i 'anoisesrc=c=pink:a=0.2:seed=5:r=" << rate << ":d=" << seconds
         << "' -filter_complex amix=inputs=2 -ac " << channels << " -ar " << rate;
  return inputs.str();
}

}  // namespace

fs::path MakeMp3(const std::string& name, int rate, int channels, double seconds,
                 const std::string& lame_args) {
  const fs::path mp3 = ScratchFolder() / (name + ".mp3");
  // Cached by name: an existing file is returned without checking its rate, channels or lame_args
  // against this call.
  if (fs::exists(mp3)) return mp3;
  const fs::path wav = ScratchFolder() / (name + ".wav");
  if (!Run("ffmpeg -nostdin -v error -y " + ToneAndNoise(rate, channels, seconds) + " " +
           Quote(wav.string())))
    return {};
  const std::string encode =
      "lame --quiet " + lame_args + " " + Quote(wav.string()) + " " + Quote(mp3.string());
  const bool encoded = Run(encode);
  // The WAV is deleted whether or not lame succeeded.
  fs::remove(wav);
  return encoded ? mp3 : fs::path();
}

fs::path MakeMp3WithFfmpeg(const std::string& name, int rate, int channels, double seconds,
                           const std::string& ffmpeg_args) {
  const fs::path mp3 = ScratchFolder() / (name + ".mp3");
  if (fs::exists(mp3)) return mp3;
  const std::string encode = "ffmpeg -nostdin -v error -y " + ToneAndNoise(rate, channels, seconds) +
                             " -c:a libmp3lame " + ffmpeg_args + " " + Quote(mp3.string());
  return Run(encode) ? mp3 : fs::path();
}

fs::path WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path file = ScratchFolder() / name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream's state after the write covers both a failed open and a failed write, either of
  // which gives an empty path.
  return out ? file : fs::path();
}

namespace {

// With noprint_wrappers, ffprobe prints one key=value line per field. Each value keeps its
// newline, which atof and atoll stop at.
std::vector<ProbedFrame> Probe(const fs::path& file, const std::string& entries) {
  std::vector<ProbedFrame> frames;
  const std::string command = "ffprobe -v error -select_streams a:0 -show_entries " + entries +
                              " -of default=noprint_wrappers=1 " + Quote(file.string());
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return frames;
  char line[256];
  ProbedFrame frame;
  while (std::fgets(line, sizeof(line), pipe)) {
    const std::string text(line);
    const auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    // Each frame's fields come as one group that starts with its time.
    if (key == "pts_time") {
      // A pts_time line begins a new record, so the one before it is stored first. A record that
      // never received a position keeps pos -1 and is dropped.
      if (frame.pos >= 0) frames.push_back(frame);
      frame = ProbedFrame{};
      frame.pts = std::atof(value.c_str());
    } else if (key == "pkt_pos" || key == "pos") {
      frame.pos = std::atoll(value.c_str());
    } else if (key == "pkt_size" || key == "size") {
      frame.size = std::atoll(value.c_str());
    } else if (key == "nb_samples") {
      frame.samples = std::atoi(value.c_str());
    }
  }
  // The last record has no pts_time after it, so it is stored here.
  if (frame.pos >= 0) frames.push_back(frame);
  pclose(pipe);
  return frames;
}

}  // namespace

std::vector<ProbedFrame> ProbeFrames(const fs::path& file) {
  // The frame section names its fields pkt_pos and pkt_size, while the packet section uses pos and
  // size. Probe accepts both spellings, and packets leave samples at 0.
  return Probe(file, "frame=pkt_pos,pkt_size,pts_time,nb_samples");
}

std::vector<ProbedFrame> ProbePackets(const fs::path& file) {
  return Probe(file, "packet=pos,size,pts_time");
}

std::vector<uint8_t> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace audiodemux::testing

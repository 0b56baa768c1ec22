// MP3 files for the tests, made by lame from a tone-and-noise WAV made by ffmpeg, and what
// ffprobe finds in them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audiodemux::testing {

// A fresh folder for this program's files, removed when it ends.
const std::filesystem::path& ScratchFolder();
std::string BinPath(const std::string& name);

// Encodes `seconds` of audio at `rate` Hz with `channels` channels through lame with `lame_args`
// (bit rate, VBR quality, tags...). Made once per name; empty path when a tool failed.
std::filesystem::path MakeMp3(const std::string& name, int rate, int channels, double seconds,
                              const std::string& lame_args);

// The same audio encoded by ffmpeg's libmp3lame with `ffmpeg_args` (-write_xing 0 leaves out the
// information frame).
std::filesystem::path MakeMp3WithFfmpeg(const std::string& name, int rate, int channels, double seconds,
                                        const std::string& ffmpeg_args);
// `bytes` written to a scratch file of that name.
std::filesystem::path WriteScratch(const std::string& name, const std::vector<uint8_t>& bytes);

struct ProbedFrame {
  int64_t pos = -1;
  int64_t size = 0;
  double pts = 0;  // seconds
  int samples = 0;
};
// Every audio frame ffprobe -show_frames reports (those the decoder put out), in order.
std::vector<ProbedFrame> ProbeFrames(const std::filesystem::path& file);
// Every packet ffprobe -show_packets reports: all frames but lame's information frame.
std::vector<ProbedFrame> ProbePackets(const std::filesystem::path& file);

std::vector<uint8_t> ReadFile(const std::filesystem::path& file);
// Runs a shell command; true when it exits with 0.
bool Run(const std::string& command);

}  // namespace audiodemux::testing

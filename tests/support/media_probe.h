// Reads what ffprobe sees in a media file: the container and, per stream, its
// codec, frame size and the number of frames (or audio packets) a full read
// finds. Used by tests that check recordings.
#pragma once

#include <string>
#include <vector>

namespace zorcam::testing {

struct ProbedStream {
  std::string type;    // "video" or "audio"
  std::string codec;   // e.g. "wmv2", "wmav2"
  int width = 0;
  int height = 0;
  long frames = -1;    // frames read by decoding the whole file
  int sampleRate = 0;
  int channels = 0;
  double startTime = -1.0;  // seconds; -1 when ffprobe gives none
};

struct ProbedMedia {
  bool ok = false;           // ffprobe read the file without a fatal error
  std::string format;        // e.g. "asf"
  double duration = 0.0;
  std::vector<ProbedStream> streams;
  std::string output;        // what ffprobe printed (for failure messages)

  const ProbedStream* Find(const std::string& type) const;
};

ProbedMedia ProbeMedia(const std::string& path);

// The first video frame of `path` as packed RGB24 rows, top row first
// (decoded by ffmpeg); empty when decoding fails.
std::string FirstFrameRgb(const std::string& path);

}  // namespace zorcam::testing

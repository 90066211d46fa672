/*
 * Runs ffprobe and ffmpeg through a shell and turns their output into a ProbedMedia or raw RGB
 * bytes. ProbeMedia reads ffprobe's section output: key=value lines between [STREAM] and [/STREAM]
 * fill one ProbedStream each, and format keys outside a stream fill the ProbedMedia itself. Values
 * that do not parse leave the field's default. Paths are single-quoted by Quote before they go
 * into a command.
 */
#include "support/media_probe.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <sstream>

namespace zorcam::testing {

namespace {

// Collects all of the command's stdout in 64 KiB reads; rc is -1 when popen fails or the command
// did not exit normally.
std::string Run(const std::string& command, int* rc) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    *rc = -1;
    return out;
  }
  std::array<char, 65536> buf{};
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Each embedded quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''"; else q += c;
  }
  return q + "'";
}

}  // namespace

const ProbedStream* ProbedMedia::Find(const std::string& type) const {
  for (const auto& s : streams) {
    if (s.type == type) return &s;
  }
  return nullptr;
}

ProbedMedia ProbeMedia(const std::string& path) {
  ProbedMedia m;
  int rc = 0;
  m.output = Run("ffprobe -v error -count_frames -show_entries "
                 "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate,channels,start_time"
                 ":format=format_name,duration " +
                     Quote(path) + " 2>&1",
                 &rc);
  // ok rests only on ffprobe's exit code; stderr is merged into `output` for failure messages.
  m.ok = rc == 0;
  std::istringstream in(m.output);
  std::string line;
  ProbedStream* cur = nullptr;
  while (std::getline(in, line)) {
    if (line == "[STREAM]") {
      m.streams.emplace_back();
      cur = &m.streams.back();
      continue;
    }
    if (line == "[/STREAM]") {
      cur = nullptr;
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // Falls back when the value is not a number (for example "N/A").
    auto number = [&](long fallback) {
      try {
        return std::stol(value);
      } catch (...) {
        return fallback;
      }
    };
    if (cur) {
      if (key == "codec_type") cur->type = value;
      else if (key == "codec_name") cur->codec = value;
      else if (key == "width") cur->width = static_cast<int>(number(0));
      else if (key == "height") cur->height = static_cast<int>(number(0));
      else if (key == "nb_read_frames") cur->frames = number(-1);
      else if (key == "sample_rate") cur->sampleRate = static_cast<int>(number(0));
      else if (key == "channels") cur->channels = static_cast<int>(number(0));
      else if (key == "start_time") {
        // startTime keeps -1 when the value does not parse.
        try {
          cur->startTime = std::stod(value);
        } catch (...) {
        }
      }
    } else if (key == "format_name") {
      m.format = value;
    } else if (key == "duration") {
      try {
        m.duration = std::stod(value);
      } catch (...) {
      }
    }
  }
  return m;
}

std::string FirstFrameRgb(const std::string& path) {
  int rc = 0;
  // stderr goes to /dev/null, so the output holds only the decoded frame bytes.
  std::string out = Run("ffmpeg -v error -i " + Quote(path) +
                            " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null",
                        &rc);
  return rc == 0 ? out : std::string();
}

}  // namespace zorcam::testing

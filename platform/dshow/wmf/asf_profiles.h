// The recording profiles of the program's own: three qualities a person would
// call best, high and fair, each with one video stream (WMV8) and one audio
// stream (WMA2). The profile manager hands them out under the three system
// profile identifiers the recording graph asks for.
#pragma once

#include <cstdint>
#include <string>

#include "win32/guid.h"

namespace wmf {

struct AsfVideoSettings {
  std::int64_t bitRate = 0;        // bits per second, the encoder's average target
  std::int64_t maxBitRate = 0;     // bits per second, ceiling for busy scenes
  std::int64_t avgTimePerFrame = 333333;  // 100-ns units (30 frames per second)
  int keyFrameSeconds = 3;         // a key frame at least this often
  int width = 320;                 // frame size; the graph sets the camera's
  int height = 240;
};

struct AsfAudioSettings {
  std::int64_t bitRate = 0;        // bits per second
  int sampleRate = 44100;
  int channels = 2;
};

struct AsfProfile {
  std::wstring name;
  GUID id{};
  bool hasVideo = true;
  AsfVideoSettings video;
  bool hasAudio = true;
  AsfAudioSettings audio;
};

enum class AsfQuality { kBest = 0, kHigh = 1, kFair = 2 };

// The profile of a quality.
AsfProfile MakeProfile(AsfQuality quality);

// The system profile identifiers and the profile each one loads; false for an
// identifier that is not one of the three.
bool ProfileForSystemId(REFGUID id, AsfProfile* out);

inline constexpr GUID WMProfile_V80_BESTVBRVideo = {
    0x048439BA, 0x309C, 0x440E, {0x9C, 0xB4, 0x3D, 0xCC, 0xA3, 0x75, 0x64, 0x23}};
inline constexpr GUID WMProfile_V80_HIGHVBRVideo = {
    0x0F10D9D3, 0x3B04, 0x4FB0, {0xA3, 0xD3, 0x88, 0xD4, 0xAC, 0x85, 0x4A, 0xCC}};
inline constexpr GUID WMProfile_V80_FAIRVBRVideo = {
    0x3510A862, 0x5850, 0x4886, {0x83, 0x5F, 0xD7, 0x8E, 0xC6, 0xA6, 0x40, 0x42}};

}  // namespace wmf

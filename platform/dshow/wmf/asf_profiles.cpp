#include "dshow/wmf/asf_profiles.h"

namespace wmf {

// Bit rates are chosen for the camera sizes the program records (up to
// 640 x 480 at 30 frames per second): "best" keeps fine detail and motion,
// "high" is clean for talking heads, "fair" keeps files small with visible
// blocking in motion. Audio follows the same steps.
AsfProfile MakeProfile(AsfQuality quality) {
  AsfProfile p;
  switch (quality) {
    case AsfQuality::kBest:
      p.name = L"Zorcam best quality video (2 Mbps)";
      p.id = WMProfile_V80_BESTVBRVideo;
      p.video.bitRate = 2'000'000;
      p.video.maxBitRate = 4'000'000;
      p.video.keyFrameSeconds = 2;
      p.audio.bitRate = 128'000;
      break;
    case AsfQuality::kHigh:
      p.name = L"Zorcam high quality video (1 Mbps)";
      p.id = WMProfile_V80_HIGHVBRVideo;
      p.video.bitRate = 1'000'000;
      p.video.maxBitRate = 2'000'000;
      p.video.keyFrameSeconds = 3;
      p.audio.bitRate = 96'000;
      break;
    case AsfQuality::kFair:
    default:
      p.name = L"Zorcam fair quality video (400 kbps)";
      p.id = WMProfile_V80_FAIRVBRVideo;
      p.video.bitRate = 400'000;
      p.video.maxBitRate = 800'000;
      p.video.keyFrameSeconds = 5;
      p.audio.bitRate = 64'000;
      break;
  }
  return p;
}

bool ProfileForSystemId(REFGUID id, AsfProfile* out) {
  for (AsfQuality q : {AsfQuality::kBest, AsfQuality::kHigh, AsfQuality::kFair}) {
    AsfProfile p = MakeProfile(q);
    if (p.id == id) {
      if (out) *out = p;
      return true;
    }
  }
  return false;
}

}  // namespace wmf

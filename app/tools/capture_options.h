// zorcam-capture's command line: what the user asked for, parsed and
// checked, before anything touches the camera or the settings.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorcam::capture {

enum class Command { kNone, kHelp, kList, kPhoto, kRecord };

// A camera property set with --set NAME=VALUE.
enum class Property { kBrightness, kContrast, kHue, kSaturation, kSharpness, kGamma, kBacklight, kFocus, kPowerLine };

struct Zoom {
  int percent = 100;
  float x = 0.0f;
  float y = 0.0f;
};

struct CaptureOptions {
  Command command = Command::kNone;
  // Camera and picture (each unset = the stored setting).
  std::optional<std::string> camera;
  std::optional<std::pair<int, int>> size;
  std::optional<int> scene;  // 0..10 a preset, 11 the custom tuning values
  std::vector<std::pair<Property, int>> sets;  // in command-line order
  std::optional<bool> mirror;
  std::optional<bool> flipVertical;
  std::optional<Zoom> zoom;
  std::optional<int> deepTone;  // the stored values: 1 off, 2 on, 3 demo
  std::optional<int> frame;     // -1 none
  std::optional<int> cover;     // -1 none
  std::optional<bool> nightMode;
  bool save = false;            // keep the changed settings
  // photo
  std::optional<int> photoFormat;  // 0 JPEG, 1 BMP
  // record
  int seconds = 0;              // required by record
  std::optional<int> quality;   // 0 best, 1 high, 2 fair
  bool noAudio = false;
  std::string output;           // FILE, empty = the next free name
};

// The help text (--help).
const char* UsageText();

// Parses argv[1..]. On a usage error returns false with a one-line message
// in *error (the options are then partly filled and must not be used).
bool ParseCaptureOptions(int argc, const char* const* argv, CaptureOptions* options, std::string* error);

// The --set name of a property ("brightness", ...).
const char* PropertyName(Property property);

}  // namespace zorcam::capture

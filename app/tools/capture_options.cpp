/*
 * Parses and checks zorcam-capture's command line into CaptureOptions without touching the camera
 * or the settings. ParseCaptureOptions walks argv once from left to right, and options that take a
 * value consume the next argument. Numbers go through ParseInt and ParseFloat, and --set text goes
 * through ParseSet, which looks the name up in kProperties, the same table PropertyName reads.
 * Options that belong to a command are accepted only after that command's word. The checks that
 * need the whole line run after the loop.
 */
#include "tools/capture_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorcam::capture {
namespace {

// UsageText returns this text unchanged. The ranges and spellings it gives match the checks in
// this file, so a change to what a parser accepts belongs here too.
const char kUsage[] =
    "Usage: zorcam-capture [options] photo [--format jpeg|bmp] [FILE]\n"
    "       zorcam-capture [options] record --seconds N [--quality best|high|fair]\n"
    "                                       [--no-audio] [FILE]\n"
    "       zorcam-capture --list\n"
    "\n"
    "Takes photos and records videos from a camera through Zorcam's own capture\n"
    "pipeline: the camera filter driver, the effects and the stored settings are\n"
    "the same as in the Zorcam program. Options change the settings for this run\n"
    "only, unless --save is given.\n"
    "\n"
    "Commands:\n"
    "  photo                 take one photo of the running preview. FILE defaults\n"
    "                        to the next free Photo_NNNNN name in the photo folder;\n"
    "                        the path is printed. A photo that fails leaves no\n"
    "                        file behind.\n"
    "    --format jpeg|bmp   picture format (default: the stored one, JPEG)\n"
    "  record                record a Windows Media video (.wmv: WMV8 video, WMA2\n"
    "                        sound). FILE defaults to the next free Video_NNNNN.wmv\n"
    "                        name in the video folder; the path is printed.\n"
    "                        A recording to FILE is written beside it as\n"
    "                        FILE.incomplete and renamed to FILE when it ends: if\n"
    "                        the recording is killed or the computer stops, what\n"
    "                        was recorded is in FILE.incomplete (FILE.2.incomplete\n"
    "                        and so on when that name is taken).\n"
    "    --seconds N         length in seconds (required, 1..86400); Ctrl+C ends\n"
    "                        the recording early and keeps a playable file\n"
    "    --quality Q         best, high or fair (default: the stored quality)\n"
    "    --no-audio          record without sound (default: with the first\n"
    "                        microphone, if there is one and sound is switched on)\n"
    "  --list                list the cameras with their frame sizes, and the\n"
    "                        microphones\n"
    "\n"
    "Camera options:\n"
    "  --camera NAME         use the camera with this name (default: the first)\n"
    "  --size WxH            frame size, one the camera offers (see --list)\n"
    "  --scene N             scene preset 0..10, or 11 for the custom values\n"
    "  --set NAME=VALUE      a camera property, repeatable. NAME is brightness,\n"
    "                        contrast, hue, saturation, sharpness or gamma (switches\n"
    "                        to the custom scene, starting from the scene in use),\n"
    "                        backlight (0..2), focus (manual, macro or auto) or\n"
    "                        powerline (50 or 60 Hz anti-flicker). A property the\n"
    "                        camera does not have, or a value outside its range,\n"
    "                        fails the command before anything is taken\n"
    "  --night-mode on|off   night mode (a longer exposure, or 8 frames per second\n"
    "                        when the camera cannot do it)\n"
    "\n"
    "Effect options (spelled as zorcam-fx spells them):\n"
    "  --mirror, --no-mirror             mirror left-right, or not\n"
    "  --flip-vertical, --no-flip-vertical\n"
    "                                    turn upside down, or not\n"
    "  --zoom P[,X,Y]        digital zoom, P = 100..400 percent; X, Y = 0..1 place\n"
    "                        the zoom window (default 0,0: top left)\n"
    "  --deeptone MODE       contrast enhancement: off, on, demo (left half only)\n"
    "  --frame N|none        decorative frame number N (see zorcam-fx --list)\n"
    "  --cover N|none        screen cover number N (hides the other effects)\n"
    "\n"
    "Other options:\n"
    "  --save                store the changed settings for later runs and for\n"
    "                        the Zorcam program (also when the photo or the\n"
    "                        recording fails)\n"
    "  -h, --help            show this help\n"
    "\n"
    "Examples:\n"
    "  zorcam-capture photo\n"
    "  zorcam-capture --mirror --size 320x240 photo --format bmp mirror.bmp\n"
    "  zorcam-capture record --seconds 5\n"
    "  zorcam-capture --scene 7 --deeptone on record --seconds 30 --quality best\n"
    "  zorcam-capture --set brightness=40 --save photo\n"
    "\n"
    "ZORCAM_DEBUG=1 prints the debug lines; ZORCAM_CAMERAS=virtual|real|all\n"
    "chooses the cameras. ZORCAM_CAMERA_SERVICE=1 reaches the cameras through the\n"
    "per-user camera service zorcam-camerad (started when needed), so that other\n"
    "programs can use them at the same time; 0 or unset: the cameras are run in\n"
    "this process.\n"
    "\n"
    "Exit status: 0 success (also a recording ended early by Ctrl+C: its file is\n"
    "closed and kept), 1 the camera, photo or recording failed (the message\n"
    "says why), 2 bad command line.\n";

// Accepts only a decimal number that fills the whole text and lies within low..high inclusive.
// strtol skips leading blanks and takes a sign, so " 5" and "+5" pass while "5x" fails on the
// trailing text. On any failure *out is left unchanged.
bool ParseInt(const std::string& text, long low, long high, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno only on overflow, so a leftover value from earlier would fail a good number;
  // an overflowing text gives ERANGE and fails.
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// Does no range check, and strtof also accepts forms such as "1e-1", "inf" and "nan". The caller
// must check the range, and NaN needs particular care there.
bool ParseFloat(const std::string& text, float* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const float value = std::strtof(text.c_str(), &end);
  if (errno != 0 || *end != '\0') return false;
  *out = value;
  return true;
}

// One --set name together with the inclusive range that ParseSet enforces for its numeric value.
struct PropertyOption {
  Property property;
  const char* name;
  long low;
  long high;
};
// Both ParseSet and PropertyName scan this table in order. Each Property has one row, so a name
// maps to exactly one property. The focus and powerline bounds are not read by ParseSet, which
// maps those words itself.
constexpr PropertyOption kProperties[] = {
    // The picture values go to the camera as they are; the camera checks its range.
    {Property::kBrightness, "brightness", -100000, 100000}, {Property::kContrast, "contrast", -100000, 100000},
    {Property::kHue, "hue", -100000, 100000},               {Property::kSaturation, "saturation", -100000, 100000},
    {Property::kSharpness, "sharpness", -100000, 100000},   {Property::kGamma, "gamma", -100000, 100000},
    {Property::kBacklight, "backlight", 0, 2},              {Property::kFocus, "focus", 0, 2},
    {Property::kPowerLine, "powerline", 1, 2},
};

// Splits at the first '=', so "gamma=1=2" gives the value "1=2", which then fails the number
// check. An empty name, as in "=5", is reported as an unknown property.
bool ParseSet(const std::string& text, std::pair<Property, int>* out, std::string* error) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *error = "--set wants NAME=VALUE (got '" + text + "')";
    return false;
  }
  const std::string name = text.substr(0, eq);
  const std::string value = text.substr(eq + 1);
  for (const PropertyOption& option : kProperties) {
    if (name != option.name) continue;
    int v = 0;
    bool ok;
    // The words map to the stored focus modes: "manual" to 0, "macro" to 1 and "auto" to 2.
    if (option.property == Property::kFocus) {
      ok = true;
      if (value == "manual") {
        v = 0;
      } else if (value == "macro") {
        v = 1;
      } else if (value == "auto") {
        v = 2;
      } else {
        ok = false;
      }
      if (!ok) *error = "--set focus is manual, macro or auto (got '" + value + "')";
    } else if (option.property == Property::kPowerLine) {
      ok = value == "50" || value == "60";
      // v is worked out even for a bad value but is used only when ok: "50" gives 1 and "60" gives
      // 2.
      v = value == "50" ? 1 : 2;
      if (!ok) *error = "--set powerline is 50 or 60 (got '" + value + "')";
    } else {
      ok = ParseInt(value, option.low, option.high, &v);
      // The range is named only when it spans fewer than 10 values. So "backlight=5" reports "
      // 0..2", while the picture values, which span 200000, report no range.
      if (!ok) {
        *error = "--set " + name + " wants a whole number" +
                 (option.high - option.low < 10 ? " " + std::to_string(option.low) + ".." + std::to_string(option.high) : "") +
                 " (got '" + value + "')";
      }
    }
    // On failure *out is untouched and *error already holds the message.
    if (ok) *out = {option.property, v};
    return ok;
  }
  *error = "--set: unknown property '" + name +
           "' (brightness, contrast, hue, saturation, sharpness, gamma, backlight, focus, powerline)";
  return false;
}

}  // namespace

const char* UsageText() { return kUsage; }

// Every Property enumerator has a row, so "?" can come only from a value outside the enumeration.
const char* PropertyName(Property property) {
  for (const PropertyOption& option : kProperties) {
    if (option.property == property) return option.name;
  }
  return "?";
}

bool ParseCaptureOptions(int argc, const char* const* argv, CaptureOptions* o, std::string* error) {
  *o = CaptureOptions{};
  bool secondsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves i past the value it consumes, so the value is not read again as an argument. A
    // value-taking option given last, such as "--camera", fails with "--camera needs a value".
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    auto fail = [&](const std::string& message) {
      *error = message;
      return false;
    };
    std::string v;
    // These are taken before the current argument is handled. So "--format bmp photo" fails,
    // because the command is still kNone when --format is seen.
    const bool photo = o->command == Command::kPhoto;
    const bool record = o->command == Command::kRecord;
    // Returns at once, so later arguments are not checked: "photo --help --bogus" shows the help.
    if (arg == "-h" || arg == "--help") {
      o->command = Command::kHelp;
      return true;
    } else if (arg == "--list") {
      // --list may repeat, but it fails after photo or record. A command word after --list fails
      // at the check below, because the command is no longer kNone.
      if (o->command != Command::kNone && o->command != Command::kList) return fail("--list takes no command");
      o->command = Command::kList;
    } else if (arg == "photo" || arg == "record") {
      if (o->command != Command::kNone) return fail("only one command is taken (got '" + arg + "' too)");
      o->command = arg == "photo" ? Command::kPhoto : Command::kRecord;
    } else if (arg == "--camera") {
      if (!value(&v)) return false;
      if (v.empty()) return fail("--camera wants a camera name (see --list)");
      o->camera = v;
    } else if (arg == "--size") {
      if (!value(&v)) return false;
      const size_t x = v.find('x');
      int w = 0;
      int h = 0;
      if (x == std::string::npos || !ParseInt(v.substr(0, x), 1, 16384, &w) ||
          !ParseInt(v.substr(x + 1), 1, 16384, &h)) {
        return fail("--size wants WxH, e.g. 640x480 (got '" + v + "')");
      }
      o->size = std::pair{w, h};
    } else if (arg == "--scene") {
      int n = 0;
      if (!value(&v)) return false;
      if (!ParseInt(v, 0, 11, &n)) return fail("--scene wants 0..10, or 11 for the custom values (got '" + v + "')");
      o->scene = n;
    } else if (arg == "--set") {
      if (!value(&v)) return false;
      std::pair<Property, int> set;
      // ParseSet writes its own message into *error.
      if (!ParseSet(v, &set, error)) return false;
      o->sets.push_back(set);
    } else if (arg == "--mirror" || arg == "--no-mirror") {
      o->mirror = arg == "--mirror";
    } else if (arg == "--flip-vertical" || arg == "--no-flip-vertical") {
      o->flipVertical = arg == "--flip-vertical";
    } else if (arg == "--zoom") {
      if (!value(&v)) return false;
      Zoom zoom;
      const size_t c1 = v.find(',');
      // The wide range lets an out-of-range percentage get its own message at the check below.
      // With no comma, substr takes the whole text and x and y stay 0: "150" gives 150% at 0,0.
      // "150,0.5" fails because the second comma is missing, and "150,0.5,0.5,1" fails because
      // ParseFloat gets "0.5,1".
      bool ok = ParseInt(v.substr(0, c1), -1000000, 1000000, &zoom.percent);
      if (ok && c1 != std::string::npos) {
        const size_t c2 = v.find(',', c1 + 1);
        ok = c2 != std::string::npos && ParseFloat(v.substr(c1 + 1, c2 - c1 - 1), &zoom.x) &&
             ParseFloat(v.substr(c2 + 1), &zoom.y);
      }
      if (!ok) return fail("--zoom wants PERCENT or PERCENT,X,Y (got '" + v + "')");
      if (zoom.percent < 100 || zoom.percent > 400) return fail("--zoom percentage must be 100..400 (got " + v + ")");
      // Written as a negation so that a NaN from ParseFloat, for which every comparison is false,
      // is rejected too.
      if (!(zoom.x >= 0.0f && zoom.x <= 1.0f && zoom.y >= 0.0f && zoom.y <= 1.0f)) {
        return fail("--zoom origin X and Y must be 0..1 (got " + v + ")");
      }
      o->zoom = zoom;
    } else if (arg == "--deeptone") {
      if (!value(&v)) return false;
      if (v == "off") {
        o->deepTone = 1;
      } else if (v == "on") {
        o->deepTone = 2;
      } else if (v == "demo") {
        o->deepTone = 3;
      } else {
        return fail("--deeptone is off, on or demo (got '" + v + "')");
      }
    } else if (arg == "--frame" || arg == "--cover") {
      if (!value(&v)) return false;
      int n = -1;
      // "none" leaves n at -1, the value that means no frame or cover. Numbers are taken from 0 up
      // to 0xFFFE.
      if (v != "none" && !ParseInt(v, 0, 0xFFFE, &n)) {
        return fail(arg + " wants a number (see zorcam-fx --list) or none (got '" + v + "')");
      }
      (arg == "--frame" ? o->frame : o->cover) = n;
    } else if (arg == "--night-mode") {
      if (!value(&v)) return false;
      if (v != "on" && v != "off") return fail("--night-mode is on or off (got '" + v + "')");
      o->nightMode = v == "on";
    } else if (arg == "--save") {
      o->save = true;
    } else if (arg == "--format") {
      // Like --seconds, --quality and --no-audio, this option must come after its command word,
      // because photo and record reflect the command parsed before this argument.
      if (!photo) return fail("--format belongs to the photo command (write it after 'photo')");
      if (!value(&v)) return false;
      if (v == "jpeg" || v == "jpg") {
        o->photoFormat = 0;
      } else if (v == "bmp") {
        o->photoFormat = 1;
      } else {
        return fail("--format is jpeg or bmp (got '" + v + "')");
      }
    } else if (arg == "--seconds") {
      if (!record) return fail("--seconds belongs to the record command (write it after 'record')");
      if (!value(&v)) return false;
      // ParseInt writes straight into o->seconds only on success. secondsGiven records that it was
      // given, since seconds otherwise stays 0.
      if (!ParseInt(v, 1, 86400, &o->seconds)) return fail("--seconds wants 1..86400 (got '" + v + "')");
      secondsGiven = true;
    } else if (arg == "--quality") {
      if (!record) return fail("--quality belongs to the record command (write it after 'record')");
      if (!value(&v)) return false;
      if (v == "best") {
        o->quality = 0;
      } else if (v == "high") {
        o->quality = 1;
      } else if (v == "fair") {
        o->quality = 2;
      } else {
        return fail("--quality is best, high or fair (got '" + v + "')");
      }
    } else if (arg == "--no-audio") {
      if (!record) return fail("--no-audio belongs to the record command (write it after 'record')");
      o->noAudio = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return fail("unknown option " + arg);
    } else if (photo || record) {
      if (!o->output.empty()) return fail("only one FILE is taken (got '" + o->output + "' and '" + arg + "')");
      o->output = arg;
    } else {
      return fail("unknown command '" + arg + "' (photo, record or --list)");
    }
  }
  // The comma expression stores the message and then returns false. An empty line, or only
  // options, ends here.
  if (o->command == Command::kNone) return (*error = "no command given (photo, record or --list)", false);
  // A record command without --seconds is refused here, because that check needs the whole command
  // line.
  if (o->command == Command::kRecord && !secondsGiven) return (*error = "record needs --seconds N", false);
  return true;
}

}  // namespace zorcam::capture

// zorcam-capture's command line: what each option fills in, and the clear
// refusal of what makes no sense.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/capture_options.h"

namespace zorcam::capture {
namespace {

// Puts the program name in front as argv[0], so each test lists only the arguments; args is a
// copy, so the caller's list stays unchanged.
bool Parse(std::vector<const char*> args, CaptureOptions* o, std::string* error) {
  args.insert(args.begin(), "zorcam-capture");
  return ParseCaptureOptions(static_cast<int>(args.size()), args.data(), o, error);
}

TEST(CaptureOptions, PhotoWithEveryCameraAndEffectOption) {
  CaptureOptions o;
  std::string error;
  // No command word is given, yet kPhoto is expected, while an empty line is refused with "no
  // command".
  ASSERT_TRUE(Parse({"--camera", "Zorcam Virtual Camera", "--size", "320x240", "--scene", "7", "--set",
                     "brightness=-20", "--set", "focus=macro", "--set", "powerline=50", "--mirror", "--no-flip-vertical",
                     "--zoom", "150,0.25,0.5", "--deeptone", "demo", "--frame", "2", "--cover", "none", "--night-mode",
                     "on", "--save", "photo", "--format", "bmp", "out.bmp"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.command, Command::kPhoto);
  EXPECT_EQ(o.camera, "Zorcam Virtual Camera");
  EXPECT_EQ(o.size, (std::pair{320, 240}));
  EXPECT_EQ(o.scene, 7);
  ASSERT_EQ(o.sets.size(), 3u);
  // Named values are expected as stored numbers: focus=macro as 1 and powerline=50 as 1.
  EXPECT_EQ(o.sets[0], (std::pair{Property::kBrightness, -20}));
  EXPECT_EQ(o.sets[1], (std::pair{Property::kFocus, 1}));
  EXPECT_EQ(o.sets[2], (std::pair{Property::kPowerLine, 1}));
  EXPECT_EQ(o.mirror, true);
  EXPECT_EQ(o.flipVertical, false);
  ASSERT_TRUE(o.zoom.has_value());
  EXPECT_EQ(o.zoom->percent, 150);
  EXPECT_FLOAT_EQ(o.zoom->x, 0.25f);
  EXPECT_FLOAT_EQ(o.zoom->y, 0.5f);
  EXPECT_EQ(o.deepTone, 3) << "the stored value of demo";
  EXPECT_EQ(o.frame, 2);
  // "--cover none" is expected to be stored as -1, and "--format bmp" as photoFormat 1.
  EXPECT_EQ(o.cover, -1);
  EXPECT_EQ(o.nightMode, true);
  EXPECT_TRUE(o.save);
  EXPECT_EQ(o.photoFormat, 1);
  EXPECT_EQ(o.output, "out.bmp");
}

TEST(CaptureOptions, RecordDefaultsAndUnsetOptionsKeepTheStoredSettings) {
  CaptureOptions o;
  std::string error;
  // Options left out stay empty optionals, such as mirror, scene and quality, rather than
  // defaults, so the stored settings are kept.
  ASSERT_TRUE(Parse({"record", "--seconds", "5"}, &o, &error)) << error;
  EXPECT_EQ(o.command, Command::kRecord);
  EXPECT_EQ(o.seconds, 5);
  EXPECT_FALSE(o.quality.has_value());
  EXPECT_FALSE(o.noAudio);
  EXPECT_TRUE(o.output.empty());
  EXPECT_FALSE(o.mirror.has_value());
  EXPECT_FALSE(o.scene.has_value());
  EXPECT_FALSE(o.save);

  // The same o is parsed into again, and only the fields this line sets are checked.
  ASSERT_TRUE(Parse({"record", "--quality", "fair", "--no-audio", "--seconds", "2", "clip.wmv"}, &o, &error));
  EXPECT_EQ(o.quality, 2);
  EXPECT_TRUE(o.noAudio);
  EXPECT_EQ(o.output, "clip.wmv");

  ASSERT_TRUE(Parse({"--list"}, &o, &error));
  EXPECT_EQ(o.command, Command::kList);
  // --help after a command still yields kHelp.
  ASSERT_TRUE(Parse({"photo", "--help"}, &o, &error));
  EXPECT_EQ(o.command, Command::kHelp);
}

TEST(CaptureOptions, BadCommandLinesAreRefusedWithAReason) {
  struct Case {
    std::vector<const char*> args;
    const char* says;
  };
  // Each case pairs a line with a phrase the error must contain. "--seconds 5x" must give the
  // range text, so trailing characters count as out of range. "--seconds" before "record" is
  // refused, so record options must follow the command word, while --size and --scene may come
  // before "photo".
  const Case cases[] = {
      {{}, "no command"},
      {{"photo", "record"}, "only one command"},
      {{"record"}, "--seconds"},
      {{"record", "--seconds", "0"}, "1..86400"},
      {{"record", "--seconds", "5x"}, "1..86400"},
      {{"--seconds", "5", "record"}, "belongs to the record command"},
      {{"photo", "--quality", "best"}, "belongs to the record command"},
      {{"record", "--seconds", "1", "--quality", "ultra"}, "best, high or fair"},
      {{"photo", "--format", "png"}, "jpeg or bmp"},
      {{"--size", "640", "photo"}, "WxH"},
      {{"--size", "0x480", "photo"}, "WxH"},
      {{"--scene", "12", "photo"}, "0..10"},
      {{"--set", "brightness", "photo"}, "NAME=VALUE"},
      {{"--set", "loudness=3", "photo"}, "unknown property"},
      {{"--set", "backlight=3", "photo"}, "0..2"},
      {{"--set", "focus=near", "photo"}, "manual, macro or auto"},
      {{"--set", "powerline=55", "photo"}, "50 or 60"},
      {{"--zoom", "90", "photo"}, "100..400"},
      {{"--zoom", "150,2,0", "photo"}, "0..1"},
      {{"--zoom", "150,0.5", "photo"}, "PERCENT,X,Y"},
      {{"--deeptone", "max", "photo"}, "off, on or demo"},
      {{"--frame", "-2", "photo"}, "none"},
      {{"--night-mode", "yes", "photo"}, "on or off"},
      {{"--camera"}, "needs a value"},
      {{"--bogus", "photo"}, "unknown option --bogus"},
      {{"photo", "a.jpg", "b.jpg"}, "only one FILE"},
      {{"snap"}, "unknown command"},
      {{"--list", "photo"}, "only one command"},
  };
  // A fresh o and error for each case keep one case's leftovers from matching the next; EXPECT
  // rather than ASSERT lets every case report.
  for (const Case& c : cases) {
    CaptureOptions o;
    std::string error;
    EXPECT_FALSE(Parse(c.args, &o, &error)) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << "'" << error << "' should say '" << c.says << "'";
  }
}

// The usage text must name each listed option, the examples and the exit status section; an option
// left out of this list is not checked.
TEST(CaptureOptions, HelpShowsEveryOptionAndExamples) {
  const std::string help = UsageText();
  for (const char* word : {"--list", "--camera", "--size", "--scene", "--set", "--mirror", "--flip-vertical", "--zoom",
                           "--deeptone", "--frame", "--cover", "--night-mode", "--save", "--format", "--seconds",
                           "--quality", "--no-audio", "Examples:", "zorcam-capture photo",
                           "zorcam-capture record --seconds 5", "Exit status"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace zorcam::capture

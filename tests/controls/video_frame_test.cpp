// First frames of real video files, made with the ffmpeg command line.
#include <gtest/gtest.h>

#include <QColor>

#include <cstdlib>
#include <string>

#include "controls/video_frame.h"
#include "support/test_home.h"

namespace {

// Writes a one-second Windows Media (ASF) video whose first frame is `color`
// and whose later frames are blue.
std::filesystem::path MakeVideo(const std::string& name, const std::string& color) {
  // Each call gets a directory for the named group, and the file goes inside it.
  auto dir = zorcam::testing::MakeTempDir("videos");
  auto path = dir / name;
  // Two lavfi colour sources at 10 frames a second are joined: 0.1 s of `color` gives one frame,
  // then 0.9 s of blue gives nine. They are encoded as wmv2 in an ASF container. -y overwrites an
  // existing file and -nostdin keeps ffmpeg from waiting on input.
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"color=c=" + color +
                    ":size=320x240:rate=10:duration=0.1\" -f lavfi -i \"color=c=blue:size=320x240:rate=10:duration=0.9\""
                    " -filter_complex \"[0:v][1:v]concat=n=2:v=1\" -c:v wmv2 -f asf \"" +
                    path.string() + "\"";
  // A failing command is printed, but the path is still returned.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return path;
}

TEST(VideoFrame, FirstFrameOfAnAsfFileScaledToTheThumbnail) {
  auto path = MakeVideo("Video_00001.wmv", "red");
  // The 320x240 source has the same 4:3 ratio as 80x60, so it shrinks by four on each side.
  QImage image = ExtractFirstVideoFrame(path.wstring(), 80, 60);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), QSize(80, 60));
  // The wide thresholds allow for the lossy codec's colour shift. A blue pixel would mean a later
  // frame was taken.
  QColor c = image.pixelColor(40, 30);
  EXPECT_GT(c.red(), 200);
  EXPECT_LT(c.green(), 50);
  EXPECT_LT(c.blue(), 50);
}

TEST(VideoFrame, FilesWithoutPicturesGiveNothing) {
  auto dir = zorcam::testing::MakeTempDir("bad");
  zorcam::testing::WriteFile(dir / "text.wmv", "this is not a video");
  zorcam::testing::WriteFile(dir / "empty.wmv", "");
  // The text file, the empty file and the missing file must each give a null image.
  for (const char* name : {"text.wmv", "empty.wmv", "missing.wmv"}) {
    EXPECT_TRUE(ExtractFirstVideoFrame((dir / name).wstring(), 80, 60).isNull()) << name;
  }
  auto path = MakeVideo("ok.wmv", "green");
  // A valid video still gives nothing when the width is zero.
  EXPECT_TRUE(ExtractFirstVideoFrame(path.wstring(), 0, 60).isNull());
}

}  // namespace

// The process-wide values: start-up values and the frame size read as one pair
// while another thread changes it.
#include "common/process_values.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ProcessValues, ResetRestoresTheStartUpValues) {
  IsRecording = 1;
  CurrentFrameSize = FrameSize{1280, 720};
  PreviewEnabled = 1;
  PreviewHeight = 391;
  ActionDebounce = 12345;
  ModalDialogOpen = 1;
  CapableProcessor = true;
  MicVolumeFraction = 0.25;
  NoticeWindow = reinterpret_cast<HWND>(0x1234);
  SuspendState = kSuspendSystemSuspended;

  ResetProcessValues();

  EXPECT_EQ(IsRecording, 0);
  EXPECT_EQ(CurrentFrameSize.load(), (FrameSize{0, 0}));
  EXPECT_EQ(PreviewEnabled, 0);
  EXPECT_EQ(PreviewHeight, 480);
  EXPECT_EQ(ActionDebounce, 0u);
  EXPECT_EQ(ModalDialogOpen, 0);
  EXPECT_FALSE(CapableProcessor);
  EXPECT_EQ(MicVolumeFraction, 0.0);
  EXPECT_EQ(NoticeWindow, nullptr);
  EXPECT_EQ(SuspendState, kSuspendRunning);
}

// A reader on another thread must see one of the sizes written, never the
// width of one with the height of the other.
TEST(ProcessValues, FrameSizeIsNeverTorn) {
  const FrameSize a{640, 480};
  const FrameSize b{1280, 720};
  CurrentFrameSize = a;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 200000; ++i) CurrentFrameSize = (i & 1) ? a : b;
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    FrameSize seen = CurrentFrameSize.load();
    if (!(seen == a) && !(seen == b)) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
  ResetProcessValues();
}

}  // namespace

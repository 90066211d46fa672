/*
 * Puts each shared process value back to its start-up value, including an empty frame size and the
 * running suspend state.
 */
#include "common/process_values.h"

void ResetProcessValues() {
  IsRecording = 0;
  CurrentFrameSize = FrameSize{};
  PreviewEnabled = 0;
  PreviewHeight = 480;
  ActionDebounce = 0;
  ModalDialogOpen = 0;
  CapableProcessor = false;
  MicVolumeFraction = 0.0;
  MicVolumeTracked = false;
  NoticeWindow = nullptr;
  SuspendState = kSuspendRunning;
}

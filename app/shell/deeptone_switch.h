// The player manager's contrast switch for the tool bar's dialogs, behind a
// header free of media types (the media and user-interface headers cannot
// meet in one file). User-interface thread only.
#pragma once

namespace shell {

// GetPlayerManager (creating it on first use) and its SetDeepToneMode with
// `mode` (1 off, 2 on, 3 demonstration). False when no manager could be
// obtained; the mode call's own result is not reported.
bool SetDeepToneThroughManager(int mode);

}  // namespace shell

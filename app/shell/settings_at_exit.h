#pragma once
// The settings saved when the tool bar closes (or the session ends): the
// window's left and top become PositionX and PositionY, then the five groups
// are saved in the order tool bar, capture, filter basic, filter advanced,
// effect, stopping at the first failure.

#include "config/settings.h"

namespace shell {

// 0, or the result of the first group that failed to save.
HRESULT SaveSettingsAtExit(AppSettings& settings, int left, int top);

}  // namespace shell

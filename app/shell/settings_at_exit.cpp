/*
 * Stores the tool bar's position, then saves the five settings groups through a table of
 * member-function pointers, in array order, returning the first failing HRESULT so that the groups
 * after it are not attempted.
 */
#include "shell/settings_at_exit.h"

namespace shell {

HRESULT SaveSettingsAtExit(AppSettings& settings, int left, int top) {
  settings.ToolBar.PositionX = left;
  settings.ToolBar.PositionY = top;
  HRESULT (AppSettings::*const saves[])() = {
      &AppSettings::SaveToolBarSettings,        &AppSettings::SaveCaptureWndBasicSettings,
      &AppSettings::SaveFilterBasicSettings,    &AppSettings::SaveFilterAdvancedSettings,
      &AppSettings::SaveEffectSettings,
  };
  for (auto save : saves) {
    HRESULT hr = (settings.*save)();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace shell

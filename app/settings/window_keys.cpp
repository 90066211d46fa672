/*
 * Swallows Escape and Return key-downs so no dialog closes on them, and opens the help on F1.
 */
#include "settings/window_keys.h"

#include "help/open_help.h"

bool FilterWindowKey(HWND owner, const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return false;
  if (msg->wParam == VK_ESCAPE || msg->wParam == VK_RETURN) return true;
  if (msg->wParam == VK_F1) {
    help::OpenHelp(owner);
    return true;
  }
  return false;
}

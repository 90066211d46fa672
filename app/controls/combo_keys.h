// The keyboard rules of the frame-size box: from the keyboard the choice
// changes only when the list is opened with Space, moved with the arrow keys
// and confirmed with Return; digits, paging, Home/End, Left/Right and the
// mouse wheel do nothing. Written against a small view of the combo box so
// that the rules are checked without a window; CMyCombobox applies them in
// its PreTranslateMessage.
#pragma once

#include "win32/types.h"

class ComboKeyView {
 public:
  virtual ~ComboKeyView() = default;
  virtual int GetCurSel() = 0;               // CB_GETCURSEL; -1 when nothing is selected
  virtual int GetCount() = 0;                // CB_GETCOUNT
  virtual void SetCurSel(int index) = 0;     // CB_SETCURSEL (no selection-change notification)
  virtual bool GetDroppedState() = 0;        // CB_GETDROPPEDSTATE
  virtual void ShowDropDown(bool show) = 0;  // CB_SHOWDROPDOWN; closing sends CBN_CLOSEUP
};

struct ComboKeyState {
  BYTE m_bKeyboard = 0;  // 1 while the list was opened with Space and not yet confirmed
  int m_nRemembered = 0; // the entry the keyboard has moved to
};

// Message numbers and keys the rules look at.
namespace combo_keys {
inline constexpr UINT kKeyDown = 0x0100;     // WM_KEYDOWN
inline constexpr UINT kMouseWheel = 0x020A;  // WM_MOUSEWHEEL
}  // namespace combo_keys

// Returns true when the message is swallowed (neither translated nor
// dispatched).
bool FilterComboKey(UINT message, WPARAM key, ComboKeyState& state, ComboKeyView& combo);

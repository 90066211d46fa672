#include "controls/combo_keys.h"

namespace {
constexpr WPARAM kReturn = 0x0D;
constexpr WPARAM kSpace = 0x20;
constexpr WPARAM kPageUp = 0x21;
constexpr WPARAM kPageDown = 0x22;
constexpr WPARAM kEnd = 0x23;
constexpr WPARAM kHome = 0x24;
constexpr WPARAM kLeft = 0x25;
constexpr WPARAM kUp = 0x26;
constexpr WPARAM kRight = 0x27;
constexpr WPARAM kDown = 0x28;
}  // namespace

bool FilterComboKey(UINT message, WPARAM key, ComboKeyState& state, ComboKeyView& combo) {
  if (message == combo_keys::kMouseWheel) return true;
  if (message != combo_keys::kKeyDown) return false;

  if ((key >= 0x30 && key <= 0x39) || (key >= 0x60 && key <= 0x69) || key == kPageUp || key == kPageDown ||
      key == kEnd || key == kHome || key == kLeft || key == kRight) {
    return true;
  }
  if (key == kUp || key == kDown) {
    if (state.m_bKeyboard == 0) return true;  // the selection does not move
    int index = combo.GetCurSel();
    const int last = combo.GetCount() - 1;
    if (index < 0) {
      // Nothing selected: either key lands on the first entry rather than
      // on an index that names no entry.
      index = 0;
    } else if (key == kUp) {
      if (index != 0) --index;
    } else if (index < last) {
      ++index;
    }
    state.m_nRemembered = index;
    combo.SetCurSel(index);
    return true;
  }
  if (key == kSpace) {
    if (combo.GetDroppedState()) return true;
    state.m_nRemembered = combo.GetCurSel();
    combo.ShowDropDown(true);
    state.m_bKeyboard = 1;
    return true;
  }
  if (key == kReturn) {
    if (state.m_bKeyboard != 0) {
      // The owner handles CBN_CLOSEUP while the flag is still set and applies
      // the remembered entry.
      combo.ShowDropDown(false);
      state.m_bKeyboard = 0;
      combo.SetCurSel(state.m_nRemembered);
    }
    return true;
  }
  return false;
}

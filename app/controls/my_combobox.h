// CMyCombobox: the frame-size box of the capture window. Applies the
// keyboard rules of combo_keys.h before messages are translated; the capture
// window reads m_bKeyboard and m_nRemembered when the list closes.
#pragma once

#include "controls/combo_keys.h"
#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

class CMyCombobox : public CComboBox {
 public:
  BOOL PreTranslateMessage(MSG* msg) override;

  // Read by the capture window on CBN_CLOSEUP; it clears the flag on
  // CBN_SELCHANGE.
  ComboKeyState m_keys;
};

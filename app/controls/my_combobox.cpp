/*
 * Wraps the combo box in the ComboKeyView interface, so the shared keyboard filter can read and
 * change its selection and drop-down state before normal translation.
 */
#include "controls/my_combobox.h"

namespace {

class ComboView : public ComboKeyView {
 public:
  explicit ComboView(CComboBox& box) : box_(box) {}
  int GetCurSel() override { return box_.GetCurSel(); }
  int GetCount() override { return box_.GetCount(); }
  void SetCurSel(int index) override { box_.SetCurSel(index); }
  bool GetDroppedState() override { return box_.GetDroppedState() != FALSE; }
  void ShowDropDown(bool show) override { box_.ShowDropDown(show ? TRUE : FALSE); }

 private:
  CComboBox& box_;
};

}  // namespace

BOOL CMyCombobox::PreTranslateMessage(MSG* msg) {
  // Only messages aimed at the box itself are filtered; a TRUE answer swallows the message.
  if (msg->hwnd == m_hWnd) {
    ComboView view(*this);
    if (FilterComboKey(msg->message, msg->wParam, m_keys, view)) return TRUE;
  }
  return CComboBox::PreTranslateMessage(msg);
}

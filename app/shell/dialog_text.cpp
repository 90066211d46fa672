/*
 * Sets dialog titles and control texts from the language reader. It also widens a check box, moves
 * the button beside it and widens the dialog when a translated label needs more room.
 */
#include "shell/dialog_text.h"

#include <QWidget>

namespace shell {

void SetTextFrom(CWnd& dialog, int id, const LanguageReader& reader, const wchar_t* key) {
  const std::wstring text = reader.Text(key);
  // An empty text leaves whatever the template holds.
  if (text.empty()) return;
  if (id == 0) {
    dialog.SetWindowText(text.c_str());
  } else {
    dialog.SetDlgItemText(id, text.c_str());
  }
}

namespace {

CRect ChildRect(CWnd& dialog, CWnd& child) {
  CRect r;
  child.GetWindowRect(&r);
  dialog.ScreenToClient(&r);
  return r;
}

}  // namespace

void FitCheckBoxBeforeButton(CWnd& dialog, int checkId, int buttonId) {
  CWnd* check = dialog.GetDlgItem(checkId);
  CWnd* button = dialog.GetDlgItem(buttonId);
  if (check == nullptr || button == nullptr) return;
  const CRect checkRect = ChildRect(dialog, *check);
  const CRect buttonRect = ChildRect(dialog, *button);
  // The gap between the check box and the button is kept when the button moves.
  const int gap = buttonRect.left - checkRect.right;
  // The control's own measure of box, spacing and text in the font it
  // draws with (which may differ from the dialog's font).
  QWidget* widget = check->GetWidget();
  if (widget == nullptr) return;
  const int needed = widget->sizeHint().width();
  const int more = needed - checkRect.Width();
  // A check box that is already wide enough leaves the check box, the button and the dialog
  // untouched.
  if (more <= 0) return;
  check->MoveWindow(checkRect.left, checkRect.top, checkRect.Width() + more, checkRect.Height());
  button->MoveWindow(checkRect.right + more + gap, buttonRect.top, buttonRect.Width(), buttonRect.Height());
  CRect window;
  dialog.GetWindowRect(&window);
  // Example: a 100-pixel check box that needs 130 grows by 30 and the button moves 30 right. The
  // dialog widens by 30 while its left edge moves 15 left, which keeps its centre.
  dialog.MoveWindow(window.left - more / 2, window.top, window.Width() + more, window.Height());
}

}  // namespace shell

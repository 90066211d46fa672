#include "shell/dialog_text.h"

namespace shell {

void SetTextFrom(CWnd& dialog, int id, const LanguageReader& reader, const wchar_t* key) {
  const std::wstring text = reader.Text(key);
  if (text.empty()) return;
  if (id == 0) {
    dialog.SetWindowText(text.c_str());
  } else {
    dialog.SetDlgItemText(id, text.c_str());
  }
}

}  // namespace shell

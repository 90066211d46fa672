// Texts of the tool bar's small dialogs from the language file.
#pragma once

#include "config/language_reader.h"
#include "ui/window.h"

namespace shell {

// Sets the window title (id 0) or control `id` to the text of `key`. A key
// the language file lacks leaves the template's text in place rather than an
// empty title or label.
void SetTextFrom(CWnd& dialog, int id, const LanguageReader& reader, const wchar_t* key);

// Makes room for the text of check box `checkId`, which sits left of button
// `buttonId` on the dialog's bottom row: when the text is wider than the
// check box, the check box widens, the button moves right and the dialog
// grows by as much, so that no language's text is cut.
void FitCheckBoxBeforeButton(CWnd& dialog, int checkId, int buttonId);

}  // namespace shell

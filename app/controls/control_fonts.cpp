/*
 * Reads the user's primary language and builds control fonts from a parent window's font. When the
 * window has no readable font, the dialog face is used, and only size and optional weight are
 * replaced.
 */
#include "controls/control_fonts.h"

#include <cwchar>

#include "win32/config/locale.h"

int UserPrimaryLanguage() { return GetUserDefaultLangID() & 0xFF; }

void CreateFontFrom(CFont& font, const CWnd* window, int points, int weight) {
  LOGFONTW lf{};
  CFont* base = window ? window->GetFont() : nullptr;
  // Any failure to obtain a LOGFONT restarts from zeros with the dialog face. Copying 31
  // characters keeps the 32-character face name terminated.
  if (base == nullptr || base->IsNull() || base->GetLogFont(&lf) == 0) {
    lf = LOGFONTW{};
    std::wcsncpy(lf.lfFaceName, DialogFontFace(), 31);
  }
  lf.lfHeight = FontHeightForPoints(points);
  lf.lfWidth = 0;
  if (weight != 0) lf.lfWeight = weight;
  font.DeleteObject();
  font.CreateFontIndirect(&lf);
}

// The program's dialog templates, kept as data: for each template its id,
// size, style, caption and font, and its controls (id, window class,
// rectangle, style, placeholder caption). The user-interface layer builds a
// dialog's window and controls from these; the window code then sets the real
// captions from the language file and moves the controls it places itself.
//
// Rectangles and sizes are dialog units, as in any dialog template. The
// templates were laid out for a dialog font whose base units are
// kTemplateBaseUnitX x kTemplateBaseUnitY pixels (4 horizontal and 8 vertical
// dialog units per base unit), so a layer that converts with those numbers
// places every control where the window code expects it.
#pragma once

#include <cstddef>
#include <span>

#include "win32/types.h"

namespace res {

inline constexpr int kTemplateBaseUnitX = 6;
inline constexpr int kTemplateBaseUnitY = 13;

struct DialogItemData {
  int id;                // control id; -1 for controls nobody addresses
  const wchar_t* cls;    // "Button", "Static", "Edit", "ComboBox", "SysListView32",
                         // "msctls_trackbar32", "msctls_progress32"
  short x, y, cx, cy;    // dialog units
  DWORD style;           // WS_* and the class's own style bits
  DWORD exStyle;
  const wchar_t* text;   // placeholder caption (replaced by the window code)
};

struct DialogTemplateData {
  int id;
  short cx, cy;          // dialog units
  DWORD style;
  DWORD exStyle;
  const wchar_t* caption;
  const wchar_t* font;   // face name of the dialog font
  short pointSize;       // its size in points
  std::span<const DialogItemData> items;

  // The control with this id, or null.
  const DialogItemData* Item(int controlId) const;
};

// The template with this id, or null.
const DialogTemplateData* FindDialogTemplate(int id);

// Every template, in id order.
std::span<const DialogTemplateData> AllDialogTemplates();

// Dialog units to pixels with the base units above (rounded like the
// system's MapDialogRect: multiply, then divide by 4 or 8).
constexpr int DluToPixelsX(int dlu) { return dlu * kTemplateBaseUnitX / 4; }
constexpr int DluToPixelsY(int dlu) { return dlu * kTemplateBaseUnitY / 8; }

}  // namespace res

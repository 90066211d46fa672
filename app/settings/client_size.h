// Window sizes the layouts need.
//
// Sizing a top-level window by the size its client area must have, keeping
// its position. The window rectangle may include decorations that the size
// given to SetWindowPos does not, so the result is measured and the size
// corrected by what the client area still lacks.
#pragma once

#include "ui/window.h"

inline void SizeClientArea(CWnd& window, int width, int height) {
  CRect outer, client;
  window.GetWindowRect(&outer);
  window.GetClientRect(&client);
  int cx = outer.Width() + width - client.Width();
  int cy = outer.Height() + height - client.Height();
  for (int pass = 0; pass < 3 && (client.Width() != width || client.Height() != height); ++pass) {
    window.SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER);
    window.GetClientRect(&client);
    cx += width - client.Width();
    cy += height - client.Height();
  }
}

// A drop-down list's window height is its selection field. (A template gives
// the height of the opened list instead; the list opens at its own size.)
inline int ComboFieldHeight(CWnd& combo) {
  return static_cast<int>(combo.SendMessage(CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)) + 6;
}

/*
 * The preview control paints its client area black and unsubclasses itself when destroyed.
 */
#include "capturewnd/preview_surface.h"

CPreviewStatic::~CPreviewStatic() {
  if (GetSafeHwnd()) UnsubclassWindow();
}

void CPreviewStatic::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, 0x000000);
}

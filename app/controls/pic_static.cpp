#include "controls/pic_static.h"

#include "controls/png_picture.h"
#include "gdiplus/gdiplus.h"

CMyPicStatic::CMyPicStatic() {
  OnMessage(WM_DESTROY, [this](WPARAM, LPARAM) {
    LRESULT r = Default();
    delete m_pPicture;
    m_pPicture = nullptr;
    return r;
  });
}

CMyPicStatic::~CMyPicStatic() {
  // Destroyed here, while the handlers registered above can still run.
  if (m_hWnd) DestroyWindow();
  delete m_pPicture;
}

bool CMyPicStatic::LoadPng(UINT id) {
  delete m_pPicture;
  m_pPicture = LoadPngResource(id);
  return m_pPicture != nullptr;
}

void CMyPicStatic::OnPaint() {
  CPaintDC dc(this);
  if (m_pPicture == nullptr) return;
  CRect client;
  GetClientRect(&client);
  // The source rectangle is the whole picture at its own size (56 x 24), so
  // drawing the whole picture stretched into the client area is the same.
  DrawPicture(&dc, m_pPicture, 0, 0, client.Width(), client.Height());
}

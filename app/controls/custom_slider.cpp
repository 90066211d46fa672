/*
 * Draws the slider through common-control custom draw. OnChildNotify routes the parent's
 * NM_CUSTOMDRAW to OnCustomDraw, which asks for per-part notifications, paints the channel and
 * thumb itself, and leaves the ticks to the control. Pens and brushes are created once in the
 * constructor and freed in the destructor. The focus handlers set m_bFocused and repaint, so the
 * thumb switches to its focused colours. m_rcThumb carries the last thumb rectangle between
 * paints, both to invalidate its old place and to position the horizontal thumb.
 */
#include "controls/custom_slider.h"

#include <algorithm>

namespace {
constexpr COLORREF kHighlightFocused = RGB(166, 202, 240);
constexpr COLORREF kShadowFocused = RGB(60, 60, 80);
constexpr COLORREF kOutline = RGB(144, 144, 144);
}  // namespace

CCustomSliderCtrl::CCustomSliderCtrl() {
  m_brThumb.CreateSolidBrush(RGB(192, 192, 192));
  m_brThumbFocused.CreateSolidBrush(RGB(160, 160, 192));
  m_penHighlight.CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
  m_penHighlightFocused.CreatePen(PS_SOLID, 1, kHighlightFocused);
  m_penOutline.CreatePen(PS_SOLID, 1, kOutline);
  OnMessage(WM_SETFOCUS, [this](WPARAM, LPARAM) {
    m_bFocused = 1;
    Invalidate();
    return Default();
  });
  OnMessage(WM_KILLFOCUS, [this](WPARAM, LPARAM) {
    m_bFocused = 0;
    Invalidate();
    return Default();
  });
}

CCustomSliderCtrl::~CCustomSliderCtrl() {
  if (m_hWnd) DestroyWindow();  // while this object's handlers can still run
  m_brThumb.DeleteObject();
  m_brThumbFocused.DeleteObject();
  m_penHighlight.DeleteObject();
  m_penHighlightFocused.DeleteObject();
  m_penOutline.DeleteObject();
}

BOOL CCustomSliderCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // The layer passes the parent's WM_NOTIFY here (OCM_NOTIFY when it goes through WindowProc).
  if ((message == WM_NOTIFY || message == OCM_NOTIFY) && lParam != 0) {
    // Only a non-null NMHDR whose code is NM_CUSTOMDRAW is handled here, and everything else goes
    // to the base class.
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header->code == NM_CUSTOMDRAW) {
      *result = OnCustomDraw(reinterpret_cast<NMCUSTOMDRAW*>(lParam));
      return TRUE;
    }
  }
  return CSliderCtrl::OnChildNotify(message, wParam, lParam, result);
}

LRESULT CCustomSliderCtrl::OnCustomDraw(NMCUSTOMDRAW* draw) {
  // Answering CDRF_NOTIFYITEMDRAW at prepaint makes the control send the per-part ITEMPREPAINT
  // stages below. Any other stage keeps the default drawing.
  if (draw->dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (draw->dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  CDC* dc = CDC::FromHandle(draw->hdc);
  switch (draw->dwItemSpec) {
    case TBCD_CHANNEL:
      if (dc) DrawChannel(dc, CRect(draw->rc));
      return CDRF_SKIPDEFAULT;
    case TBCD_THUMB: {
      const CRect thumb(draw->rc);
      const bool horizontal = thumb.Width() >= thumb.Height();
      CRect next = thumb;
      // A horizontal thumb is stored as 20 pixels tall, whatever height the control reports.
      if (horizontal) next.bottom = next.top + 20;
      // The previous place is repainted when the thumb has moved; asking for
      // it on every paint would make painting never stop.
      if (!(next == m_rcThumb) && !m_rcThumb.IsRectEmpty()) InvalidateRect(&m_rcThumb, FALSE);
      m_rcThumb = next;
      if (dc) {
        if (horizontal) {
          DrawHorizontalThumb(dc);
        } else {
          DrawVerticalThumb(dc, thumb);
        }
      }
      return CDRF_SKIPDEFAULT;
    }
    default:  // the tick marks
      return CDRF_DODEFAULT;
  }
}

void CCustomSliderCtrl::DrawChannel(CDC* dc, const CRect& channel) {
  CRect r = channel;
  // The channel is widened 2 pixels above and below, then shaded row by row, 12 levels darker per
  // row starting from white. A 4-pixel channel becomes 8 rows running from 255 down to 171, and
  // std::max holds the grey at 0 for very tall channels.
  r.top -= 2;
  r.bottom += 2;
  int grey = 255;
  for (int y = r.top; y < r.bottom; ++y) {
    const BYTE g = static_cast<BYTE>(std::max(grey, 0));
    dc->FillSolidRect(r.left, y, r.Width(), 1, RGB(g, g, g));
    grey -= 12;
  }
  const int saved = dc->SaveDC();
  dc->SelectObject(&m_penOutline);
  // NULL_BRUSH keeps the gradient visible inside the outline.
  dc->SelectStockObject(NULL_BRUSH);
  dc->Rectangle(&r);
  dc->RestoreDC(saved);
}

void CCustomSliderCtrl::DrawHorizontalThumb(CDC* dc) {
  const int x = m_rcThumb.left;
  const int y = m_rcThumb.top;
  // A 15 x 15 pentagon pointing right at (14, 7), offset from the stored thumb's top-left corner.
  // The absolute points are kept in m_ptThumb.
  const POINT shape[5] = {{0, 0}, {0, 14}, {7, 14}, {14, 7}, {7, 0}};
  for (int i = 0; i < 5; ++i) m_ptThumb[i] = POINT{x + shape[i].x, y + shape[i].y};

  const int saved = dc->SaveDC();
  dc->SelectObject(m_bFocused ? &m_brThumbFocused : &m_brThumb);
  dc->SelectStockObject(BLACK_PEN);
  dc->Polygon(m_ptThumb, 5);

  dc->SelectObject(m_bFocused ? &m_penHighlightFocused : &m_penHighlight);
  dc->MoveTo(x + 1, y + 1);
  dc->LineTo(x + 1, y + 13);
  dc->MoveTo(x + 1, y + 1);
  dc->LineTo(x + 7, y + 1);

  const COLORREF light = m_bFocused ? kHighlightFocused : RGB(255, 255, 255);
  const COLORREF shadow = m_bFocused ? kShadowFocused : RGB(0, 0, 0);
  // Eight grip dots, each a light pixel with a shadow pixel one step down and to the right.
  const POINT dots[8] = {{2, 2}, {2, 6}, {2, 10}, {4, 4}, {4, 8}, {6, 2}, {6, 6}, {6, 10}};
  for (const POINT& d : dots) {
    dc->SetPixel(x + d.x, y + d.y, light);
    dc->SetPixel(x + d.x + 1, y + d.y + 1, shadow);
  }
  dc->RestoreDC(saved);
}

void CCustomSliderCtrl::DrawVerticalThumb(CDC* dc, const CRect& thumb) {
  // Rows darken 4 levels each from white, so a 20-row thumb ends at 179.
  int grey = 255;
  const int last = thumb.bottom - 1;
  for (int y = thumb.top; y <= last; ++y) {
    const BYTE g = static_cast<BYTE>(std::max(grey, 0));
    // The corner pixels stay out so the outline's cut corners show.
    const bool edgeRow = (y == thumb.top || y == last);
    const int left = thumb.left + (edgeRow ? 1 : 0);
    const int width = thumb.Width() - (edgeRow ? 2 : 0);
    if (width > 0) dc->FillSolidRect(left, y, width, 1, RGB(g, g, g));
    grey -= 4;
  }
  const int l = thumb.left, t = thumb.top, r = thumb.right - 1, b = thumb.bottom - 1;
  // An octagon with 2-pixel cut corners, closed by repeating its first point. r and b are the last
  // pixels inside the rectangle.
  const POINT outline[9] = {{l + 2, t}, {r - 2, t}, {r, t + 2}, {r, b - 2}, {r - 2, b},
                            {l + 2, b}, {l, b - 2}, {l, t + 2}, {l + 2, t}};
  const int saved = dc->SaveDC();
  dc->SelectObject(&m_penOutline);
  dc->Polyline(outline, 9);
  // A light line runs up the left edge, round the cut corner and along the top.
  dc->SelectObject(&m_penHighlight);
  dc->MoveTo(l + 1, b - 2);
  dc->LineTo(l + 1, t + 2);
  dc->LineTo(l + 2, t + 1);
  dc->LineTo(r - 1, t + 1);
  dc->RestoreDC(saved);
}

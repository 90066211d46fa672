// Drawing: a device context over QPainter and the drawing objects it selects.
//
// Bitmaps are Qt images; fonts are given in logical units of 96 dots per inch
// (a font of p points has lfHeight -(p * 96) / 72); colours are COLORREF.
// A CDC draws on a window only while that window handles WM_PAINT (CPaintDC)
// or an owner-draw or custom-draw notification made during its paint; a
// memory DC (CreateCompatibleDC + SelectObject of a bitmap) draws into the
// bitmap at any time on the user-interface thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/geometry.h"
#include "ui/types.h"

class QImage;
class QPainter;
class QFont;
class CWnd;
class CDC;

// Base of the drawing objects; each owns its Qt value and can be deleted
// and recreated like its GDI counterpart.
class CGdiObject {
 public:
  virtual ~CGdiObject() = default;
  virtual BOOL DeleteObject() = 0;
  virtual bool IsNull() const = 0;
  HGDIOBJ GetSafeHandle() const { return IsNull() ? nullptr : reinterpret_cast<HGDIOBJ>(const_cast<CGdiObject*>(this)); }
};

class CBitmap : public CGdiObject {
 public:
  CBitmap();
  ~CBitmap() override;
  // Bitmap resource (BMP or PNG bytes registered under RT_BITMAP with that id).
  BOOL LoadBitmap(UINT resourceId);
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  BOOL CreateBitmap(int width, int height);
  // Adopts a copy of an image.
  BOOL FromImage(const QImage& image);
  BOOL DeleteObject() override;
  bool IsNull() const override;
  SIZE GetSize() const;  // (0, 0) when empty
  QImage* Image();        // null when empty
  const QImage* Image() const;
  operator HBITMAP() const;
  static CBitmap* FromHandle(HBITMAP handle);

 private:
  std::unique_ptr<QImage> image_;
};

class CBrush : public CGdiObject {
 public:
  CBrush();
  explicit CBrush(COLORREF colour);
  ~CBrush() override;
  BOOL CreateSolidBrush(COLORREF colour);
  // The bitmap tiles the area, aligned to the DC's origin.
  BOOL CreatePatternBrush(CBitmap* bitmap);
  BOOL DeleteObject() override;
  bool IsNull() const override;
  operator HBRUSH() const;
  static CBrush* FromHandle(HBRUSH handle);

  struct Value;
  const Value* Get() const { return value_.get(); }

 private:
  std::unique_ptr<Value> value_;
};

class CPen : public CGdiObject {
 public:
  CPen();
  CPen(int style, int width, COLORREF colour);
  ~CPen() override;
  // PS_SOLID, PS_DASH (18 pixels drawn, 6 left out), PS_DOT, PS_NULL.
  BOOL CreatePen(int style, int width, COLORREF colour);
  BOOL DeleteObject() override;
  bool IsNull() const override;
  operator HPEN() const;
  static CPen* FromHandle(HPEN handle);
  int Style() const { return style_; }
  int Width() const { return width_; }
  COLORREF Colour() const { return colour_; }

 private:
  bool valid_ = false;
  int style_ = PS_SOLID;
  int width_ = 1;
  COLORREF colour_ = 0;
};

class CFont : public CGdiObject {
 public:
  CFont();
  ~CFont() override;
  BOOL CreateFontIndirect(const LOGFONTW* lf);
  // nPointSize in tenths of a point.
  BOOL CreatePointFont(int pointSizeTenths, LPCWSTR faceName, CDC* dc = nullptr);
  int GetLogFont(LOGFONTW* lf) const;
  BOOL DeleteObject() override;
  bool IsNull() const override;
  operator HFONT() const;
  static CFont* FromHandle(HFONT handle);
  QFont ToQFont() const;

 private:
  bool valid_ = false;
  LOGFONTW lf_{};
};

// lfHeight of a font of `points` points (96 logical dots per inch).
int FontHeightForPoints(int points);
// The face every dialog font maps to (Qt's default sans-serif family).
const wchar_t* DialogFontFace();

class CDC {
 public:
  CDC();
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC m_hDC = nullptr;
  HDC GetSafeHdc() const { return m_hDC; }
  operator HDC() const { return m_hDC; }
  static CDC* FromHandle(HDC hdc);
  // Wraps an active painter (the layer uses this for paint and draw items).
  void AttachPainter(QPainter* painter, SIZE deviceSize);
  void DetachPainter();
  QPainter* Painter() const { return painter_; }

  // A memory DC; draws into the bitmap selected into it.
  BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();

  CGdiObject* SelectObject(CGdiObject* object);
  CBitmap* SelectObject(CBitmap* bitmap);
  CBrush* SelectObject(CBrush* brush);
  CPen* SelectObject(CPen* pen);
  CFont* SelectObject(CFont* font);
  // BLACK_PEN, WHITE_PEN, NULL_PEN, BLACK_BRUSH, WHITE_BRUSH, NULL_BRUSH.
  CGdiObject* SelectStockObject(int index);
  int SaveDC();
  BOOL RestoreDC(int saved);

  COLORREF SetTextColor(COLORREF colour);
  COLORREF GetTextColor() const { return textColour_; }
  COLORREF SetBkColor(COLORREF colour);
  int SetBkMode(int mode);
  int SetROP2(int mode);  // R2_COPYPEN or R2_NOT
  int GetDeviceCaps(int index) const;
  POINT SetBrushOrg(int x, int y);

  void FillSolidRect(LPCRECT rect, COLORREF colour);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
  void FillRect(LPCRECT rect, CBrush* brush);
  void FrameRect(LPCRECT rect, CBrush* brush);
  void InvertRect(LPCRECT rect);
  // Outline with the pen, inside with the brush (GDI's exclusive right and
  // bottom edges).
  BOOL Rectangle(int x1, int y1, int x2, int y2);
  BOOL Rectangle(LPCRECT rect);
  BOOL RoundRect(int x1, int y1, int x2, int y2, int w, int h);
  BOOL Ellipse(int x1, int y1, int x2, int y2);
  BOOL Polygon(const POINT* points, int count);
  BOOL Polyline(const POINT* points, int count);
  POINT MoveTo(int x, int y);
  BOOL LineTo(int x, int y);  // the end point is not drawn
  COLORREF SetPixel(int x, int y, COLORREF colour);
  COLORREF GetPixel(int x, int y) const;

  BOOL BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop);
  BOOL StretchBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, int srcWidth,
                  int srcHeight, DWORD rop);
  // Draws a bitmap (or a part of it) without a memory DC; the layer's shortcut
  // for the usual CreateCompatibleDC/SelectObject/StretchBlt sequence.
  void DrawBitmap(const CBitmap& bitmap, int x, int y);
  void StretchBitmap(const CBitmap& bitmap, const RECT& dest);
  void StretchBitmap(const CBitmap& bitmap, const RECT& dest, const RECT& source);
  void DrawImage(const QImage& image, const RECT& dest);

  // DT_LEFT/CENTER/RIGHT, DT_VCENTER/BOTTOM (single line), DT_WORDBREAK,
  // DT_SINGLELINE, DT_NOCLIP, DT_NOPREFIX, DT_END_ELLIPSIS; DT_CALCRECT only
  // measures: it sets rect's right and bottom to the text's extent (keeping
  // the width when DT_WORDBREAK wraps). Returns the height of the text.
  int DrawText(const std::wstring& text, LPRECT rect, UINT format);
  int DrawText(LPCWSTR text, int count, LPRECT rect, UINT format);
  BOOL TextOut(int x, int y, const std::wstring& text);
  CSize GetTextExtent(const std::wstring& text) const;

 private:
  void ApplyFont();
  struct SavedState;
  QPainter* painter_ = nullptr;

 protected:
  std::unique_ptr<QPainter> ownPainter_;

 private:
  SIZE deviceSize_{};
  CBitmap* bitmap_ = nullptr;
  CBrush* brush_ = nullptr;
  CPen* pen_ = nullptr;
  CFont* font_ = nullptr;
  COLORREF textColour_ = 0;
  COLORREF bkColour_ = 0xFFFFFF;
  int bkMode_ = OPAQUE;
  int rop2_ = R2_COPYPEN;
  POINT current_{};
  POINT brushOrigin_{};
  std::vector<SavedState> saved_;
};

// The DC of a window's WM_PAINT; must be made inside the paint handler.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;
  struct {
    HDC hdc = nullptr;
    RECT rcPaint{};  // the part to repaint, client coordinates
  } m_ps;
};

// A DC of a window outside its paint handler: measures text and answers
// device capabilities; what is drawn with it goes to a scratch image (Qt
// widgets are painted only from their paint handler; use Invalidate).
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* window);
  ~CClientDC() override;

 private:
  std::unique_ptr<QImage> scratch_;
};

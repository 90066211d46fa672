// Device contexts over QPainter and the drawing objects.
//
// Pixel rules follow the usual ones of the window code: rectangles exclude
// their right and bottom edges, lines exclude their end point, no
// antialiasing, stretching picks the nearest source pixel. Under R2_NOT every
// pixel a rectangle touches (outline or inside) is inverted exactly once.
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "internal.h"
#include "ui/gdi.h"
#include "ui/resources.h"

using ui::detail::FromQColor;
using ui::detail::ToQColor;

namespace {

// Computes a*b/c in 64 bits, rounding half away from zero: MulDivRound(8, 96, 72) is (768 + 36) /
// 72 = 11.
int MulDivRound(int a, int b, int c) {
  long long v = static_cast<long long>(a) * b;
  return static_cast<int>(v >= 0 ? (v + c / 2) / c : (v - c / 2) / c);
}

// Returns a null image when Qt cannot decode the bytes.
QImage DecodeImage(std::span<const std::byte> bytes) {
  QImage img;
  img.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
  return img;
}

}  // namespace

// A negative height asks for that many pixels of character height at a fixed 96 dpi: 8 points
// gives -11 and 9 points gives -12.
int FontHeightForPoints(int points) { return -MulDivRound(points, 96, 72); }

const wchar_t* DialogFontFace() {
  // Looked up once on first call and kept; the fallback face is used when the desktop reports an
  // empty family.
  static std::wstring face = [] {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    std::wstring fam = f.family().toStdWString();
    return fam.empty() ? std::wstring(L"DejaVu Sans") : fam;
  }();
  return face.c_str();
}

// ---- CBitmap ---------------------------------------------------------------------

CBitmap::CBitmap() = default;
CBitmap::~CBitmap() = default;

BOOL CBitmap::LoadBitmap(UINT resourceId) {
  // Returns FALSE if the resource is missing or cannot be decoded, keeping the previous image in
  // both cases.
  auto bytes = ui::FindResourceBytes(RT_BITMAP, resourceId);
  if (bytes.empty()) return FALSE;
  QImage img = DecodeImage(bytes);
  if (img.isNull()) return FALSE;
  return FromImage(img);
}

// The device is ignored: every bitmap is a 32-bit image.
BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height) { return CreateBitmap(width, height); }

BOOL CBitmap::CreateBitmap(int width, int height) {
  if (width <= 0 || height <= 0) return FALSE;
  // Replaces any previous image with an opaque one filled black.
  image_ = std::make_unique<QImage>(width, height, QImage::Format_RGB32);
  image_->fill(Qt::black);
  return TRUE;
}

BOOL CBitmap::FromImage(const QImage& image) {
  if (image.isNull()) return FALSE;
  // Images with alpha keep it in premultiplied form; all others become opaque 32-bit RGB.
  image_ = std::make_unique<QImage>(image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                                  : QImage::Format_RGB32));
  return TRUE;
}

BOOL CBitmap::DeleteObject() {
  if (!image_) return FALSE;
  image_.reset();
  return TRUE;
}

bool CBitmap::IsNull() const { return !image_; }
SIZE CBitmap::GetSize() const { return image_ ? SIZE{image_->width(), image_->height()} : SIZE{}; }
QImage* CBitmap::Image() { return image_.get(); }
const QImage* CBitmap::Image() const { return image_.get(); }
CBitmap::operator HBITMAP() const {
  // A handle is the object's own address as a CGdiObject, so FromHandle can cast it back; an empty
  // bitmap gives a null handle.
  return IsNull() ? nullptr : reinterpret_cast<HBITMAP>(static_cast<CGdiObject*>(const_cast<CBitmap*>(this)));
}
// dynamic_cast yields null when the handle belongs to another kind of drawing object.
CBitmap* CBitmap::FromHandle(HBITMAP h) { return dynamic_cast<CBitmap*>(reinterpret_cast<CGdiObject*>(h)); }

// ---- CBrush ----------------------------------------------------------------------

struct CBrush::Value {
  QBrush brush;
};

CBrush::CBrush() = default;
CBrush::CBrush(COLORREF colour) { CreateSolidBrush(colour); }
CBrush::~CBrush() = default;

BOOL CBrush::CreateSolidBrush(COLORREF colour) {
  // A new value replaces any earlier brush.
  value_ = std::make_unique<Value>();
  value_->brush = QBrush(ToQColor(colour));
  return TRUE;
}

BOOL CBrush::CreatePatternBrush(CBitmap* bitmap) {
  if (!bitmap || bitmap->IsNull()) return FALSE;
  value_ = std::make_unique<Value>();
  value_->brush = QBrush(*bitmap->Image());
  return TRUE;
}

BOOL CBrush::DeleteObject() {
  if (!value_) return FALSE;
  value_.reset();
  return TRUE;
}

bool CBrush::IsNull() const { return !value_; }
CBrush::operator HBRUSH() const {
  return IsNull() ? nullptr : reinterpret_cast<HBRUSH>(static_cast<CGdiObject*>(const_cast<CBrush*>(this)));
}
CBrush* CBrush::FromHandle(HBRUSH h) { return dynamic_cast<CBrush*>(reinterpret_cast<CGdiObject*>(h)); }

// ---- CPen ------------------------------------------------------------------------

CPen::CPen() = default;
CPen::CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
CPen::~CPen() = default;

BOOL CPen::CreatePen(int style, int width, COLORREF colour) {
  valid_ = true;
  style_ = style;
  // Widths below 1 become 1; the pen is nothing more than these recorded values, turned into a
  // QPen at each draw.
  width_ = std::max(1, width);
  colour_ = colour;
  return TRUE;
}

BOOL CPen::DeleteObject() {
  // Returns whether there was a pen to delete; the object stays usable for a new CreatePen.
  bool was = valid_;
  valid_ = false;
  return was;
}
bool CPen::IsNull() const { return !valid_; }
CPen::operator HPEN() const {
  return IsNull() ? nullptr : reinterpret_cast<HPEN>(static_cast<CGdiObject*>(const_cast<CPen*>(this)));
}
CPen* CPen::FromHandle(HPEN h) { return dynamic_cast<CPen*>(reinterpret_cast<CGdiObject*>(h)); }

// ---- CFont -----------------------------------------------------------------------

CFont::CFont() = default;
CFont::~CFont() = default;

BOOL CFont::CreateFontIndirect(const LOGFONTW* lf) {
  if (!lf) return FALSE;
  // The whole structure is stored; ToQFont later reads its height, weight, italic and underline.
  lf_ = *lf;
  valid_ = true;
  return TRUE;
}

BOOL CFont::CreatePointFont(int pointSizeTenths, LPCWSTR faceName, CDC*) {
  LOGFONTW lf;
  // Sizes come in tenths of a point: 90 gives -(8640 + 360) / 720 = -12 pixels.
  lf.lfHeight = -MulDivRound(pointSizeTenths, 96, 720);
  if (faceName) {
    std::wstring f(faceName);
    // At most 31 characters of the face name are copied.
    std::copy_n(f.begin(), std::min<size_t>(f.size(), 31), lf.lfFaceName);
  }
  return CreateFontIndirect(&lf);
}

int CFont::GetLogFont(LOGFONTW* lf) const {
  if (!valid_ || !lf) return 0;
  *lf = lf_;
  // Returns the number of bytes written, or 0 when the font is empty or lf is null.
  return sizeof(LOGFONTW);
}

BOOL CFont::DeleteObject() {
  bool was = valid_;
  valid_ = false;
  return was;
}
bool CFont::IsNull() const { return !valid_; }
CFont::operator HFONT() const {
  return IsNull() ? nullptr : reinterpret_cast<HFONT>(static_cast<CGdiObject*>(const_cast<CFont*>(this)));
}
CFont* CFont::FromHandle(HFONT h) { return dynamic_cast<CFont*>(reinterpret_cast<CGdiObject*>(h)); }

QFont CFont::ToQFont() const {
  // Every face of the dialog templates maps to the desktop's sans-serif face.
  QFont f(QString::fromStdWString(DialogFontFace()));
  // An empty font renders at the 8-point default of 11 pixels.
  LONG h = valid_ ? lf_.lfHeight : FontHeightForPoints(8);
  // Negative heights are pixel sizes as they stand; a positive height counts the whole cell, so
  // four fifths of it is used (15 becomes 12); zero falls back to the 8-point size.
  if (h < 0) f.setPixelSize(static_cast<int>(-h));
  else if (h > 0) f.setPixelSize(std::max(1, static_cast<int>(h * 4 / 5)));
  else f.setPixelSize(-FontHeightForPoints(8));
  if (valid_) {
    // Weight 0 means normal (400); any other weight is clamped to Qt's 100 to 900 range.
    int wgt = lf_.lfWeight == 0 ? 400 : std::clamp<int>(lf_.lfWeight, 100, 900);
    f.setWeight(static_cast<QFont::Weight>(wgt));
    f.setItalic(lf_.lfItalic != 0);
    f.setUnderline(lf_.lfUnderline != 0);
  }
  f.setHintingPreference(QFont::PreferFullHinting);
  return f;
}

// ---- Handles made by the loaders ----------------------------------------------------

namespace {
// Bitmaps allocated by LoadBitmapW, which DeleteObject(HGDIOBJ) deletes outright; objects outside
// this set are only emptied.
std::mutex g_ownedMutex;
std::set<CGdiObject*>& Owned() {
  static std::set<CGdiObject*> owned;
  return owned;
}
}  // namespace

HBITMAP LoadBitmapW(HINSTANCE, LPCWSTR name) {
  // Only integer resource ids are accepted; a named resource gives a null handle.
  if (!IS_INTRESOURCE(name)) return nullptr;
  auto* b = new CBitmap;
  if (!b->LoadBitmap(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)))) {
    delete b;
    return nullptr;
  }
  std::lock_guard lock(g_ownedMutex);
  // Recorded so that DeleteObject on the returned handle deletes the heap object.
  Owned().insert(b);
  return *b;
}

namespace {
// Icons are shared, one per resource id: every load of an id returns the same
// decoded image, which lives as long as the process (never through the static
// destructors, so that it stays reachable for the leak checker too).
std::mutex g_iconMutex;
std::map<UINT, CBitmap*>& SharedIcons() {
  static auto* icons = new std::map<UINT, CBitmap*>;
  return *icons;
}

// A linear search over the cache, under the icon lock.
bool IsSharedIcon(CGdiObject* object) {
  std::lock_guard lock(g_iconMutex);
  for (const auto& [id, icon] : SharedIcons()) {
    if (icon == object) return true;
  }
  return false;
}
}  // namespace

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  UINT id = static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name));
  // The lock spans lookup, decoding and insertion, so two threads asking for the same id decode it
  // only once.
  std::lock_guard lock(g_iconMutex);
  auto& icons = SharedIcons();
  if (auto it = icons.find(id); it != icons.end()) return reinterpret_cast<HICON>(static_cast<CGdiObject*>(it->second));
  auto bytes = ui::FindResourceBytes(RT_GROUP_ICON, id);
  // A missing or undecodable icon is not cached, so a later call tries again.
  if (bytes.empty()) return nullptr;
  auto b = std::make_unique<CBitmap>();
  if (!b->FromImage(DecodeImage(bytes))) return nullptr;
  CBitmap* icon = b.release();
  icons.emplace(id, icon);
  return reinterpret_cast<HICON>(static_cast<CGdiObject*>(icon));
}

// A null handle gives FALSE. Otherwise order matters: shared icons report success unchanged,
// bitmaps made by the loader are deleted whole, and any other object is only emptied through its
// own DeleteObject while the C++ object lives on.
BOOL DeleteObject(HGDIOBJ object) {
  auto* o = reinterpret_cast<CGdiObject*>(object);
  if (!o) return FALSE;
  if (IsSharedIcon(o)) return TRUE;  // a shared icon stays for its other users
  {
    std::lock_guard lock(g_ownedMutex);
    if (Owned().erase(o)) {
      delete o;
      return TRUE;
    }
  }
  return o->DeleteObject();
}

// ---- CDC -------------------------------------------------------------------------

struct CDC::SavedState {
  // What SaveDC captures: the selected brush, pen and font, the colours and the modes; the bitmap,
  // painter, current position and brush origin are not included.
  CBrush* brush;
  CPen* pen;
  CFont* font;
  COLORREF text, bk;
  int bkMode, rop2;
};

CDC::CDC() = default;

CDC::~CDC() {
  // Ending the painter flushes its drawing into the selected bitmap.
  if (ownPainter_) ownPainter_->end();
}

// An HDC is the address of its CDC, as set by AttachPainter and CreateCompatibleDC.
CDC* CDC::FromHandle(HDC hdc) { return reinterpret_cast<CDC*>(hdc); }

// The painter belongs to the caller; this object only borrows it until DetachPainter.
void CDC::AttachPainter(QPainter* painter, SIZE deviceSize) {
  painter_ = painter;
  deviceSize_ = deviceSize;
  m_hDC = reinterpret_cast<HDC>(this);
  if (painter_) painter_->setRenderHint(QPainter::Antialiasing, false);
}

void CDC::DetachPainter() {
  painter_ = nullptr;
  m_hDC = nullptr;
}

// A memory DC has no painter until a bitmap is selected, so drawing calls made before then return
// early.
BOOL CDC::CreateCompatibleDC(CDC*) {
  m_hDC = reinterpret_cast<HDC>(this);
  return TRUE;
}

BOOL CDC::DeleteDC() {
  // Ends drawing into the bitmap and forgets every selection; the bitmap itself is not freed.
  if (ownPainter_) {
    ownPainter_->end();
    ownPainter_.reset();
  }
  painter_ = nullptr;
  bitmap_ = nullptr;
  m_hDC = nullptr;
  return TRUE;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
  CBitmap* old = bitmap_;
  // An image takes one painter at a time, so the old painter is ended before switching.
  if (ownPainter_) {
    ownPainter_->end();
    ownPainter_.reset();
    painter_ = nullptr;
  }
  bitmap_ = bitmap;
  if (bitmap_ && bitmap_->Image()) {
    // A fresh painter starts with default state, so the selected font is applied again; selecting
    // null or an empty bitmap leaves no painter.
    ownPainter_ = std::make_unique<QPainter>(bitmap_->Image());
    painter_ = ownPainter_.get();
    painter_->setRenderHint(QPainter::Antialiasing, false);
    deviceSize_ = bitmap_->GetSize();
    ApplyFont();
  }
  return old;
}

CBrush* CDC::SelectObject(CBrush* brush) {
  CBrush* old = brush_;
  // Brushes, pens and fonts are held by pointer only, so the caller keeps them alive while they
  // are selected.
  brush_ = brush;
  return old;
}

CPen* CDC::SelectObject(CPen* pen) {
  CPen* old = pen_;
  pen_ = pen;
  return old;
}

CFont* CDC::SelectObject(CFont* font) {
  CFont* old = font_;
  font_ = font;
  ApplyFont();
  return old;
}

CGdiObject* CDC::SelectObject(CGdiObject* object) {
  // Dispatches on the dynamic type; any other object is ignored and null is returned.
  if (auto* b = dynamic_cast<CBitmap*>(object)) return SelectObject(b);
  if (auto* b = dynamic_cast<CBrush*>(object)) return SelectObject(b);
  if (auto* p = dynamic_cast<CPen*>(object)) return SelectObject(p);
  if (auto* f = dynamic_cast<CFont*>(object)) return SelectObject(f);
  return nullptr;
}

namespace {
CPen& StockPen(int index) {
  // Built on first use and kept for the process; an unknown index falls back to the black pen.
  static CPen black(PS_SOLID, 1, 0), white(PS_SOLID, 1, 0xFFFFFF), none(PS_NULL, 1, 0);
  return index == WHITE_PEN ? white : index == NULL_PEN ? none : black;
}
CBrush& StockBrush(int index) {
  // none has no value, so drawing treats it as no fill; unknown indexes give it too.
  static CBrush black(0), white(0xFFFFFF), none;
  return index == BLACK_BRUSH ? black : index == WHITE_BRUSH ? white : none;
}
}  // namespace

// Returns the previously selected object of the same kind, or null for an unsupported index.
CGdiObject* CDC::SelectStockObject(int index) {
  switch (index) {
    case BLACK_PEN:
    case WHITE_PEN:
    case NULL_PEN: return SelectObject(&StockPen(index));
    case BLACK_BRUSH:
    case WHITE_BRUSH:
    case NULL_BRUSH: return SelectObject(&StockBrush(index));
    default: return nullptr;
  }
}

int CDC::SaveDC() {
  saved_.push_back(SavedState{brush_, pen_, font_, textColour_, bkColour_, bkMode_, rop2_});
  // Levels count from 1, so the first SaveDC returns 1.
  return static_cast<int>(saved_.size());
}

BOOL CDC::RestoreDC(int saved) {
  // A negative level counts back from the top: with three saved, -1 becomes 3 and restores the
  // latest.
  if (saved < 0) saved = static_cast<int>(saved_.size()) + 1 + saved;
  if (saved <= 0 || saved > static_cast<int>(saved_.size())) return FALSE;
  SavedState st = saved_[static_cast<size_t>(saved - 1)];
  // The restored level and every level above it are dropped.
  saved_.resize(static_cast<size_t>(saved - 1));
  brush_ = st.brush;
  pen_ = st.pen;
  font_ = st.font;
  textColour_ = st.text;
  bkColour_ = st.bk;
  bkMode_ = st.bkMode;
  rop2_ = st.rop2;
  // The painter follows the restored font.
  ApplyFont();
  return TRUE;
}

// Each setter swaps in the new value and returns the old one.
COLORREF CDC::SetTextColor(COLORREF c) { std::swap(c, textColour_); return c; }
COLORREF CDC::SetBkColor(COLORREF c) { std::swap(c, bkColour_); return c; }
int CDC::SetBkMode(int mode) { std::swap(mode, bkMode_); return mode; }
int CDC::SetROP2(int mode) { std::swap(mode, rop2_); return mode; }

int CDC::GetDeviceCaps(int index) const {
  switch (index) {
    case LOGPIXELSX:
    // Fixed at 96, the same rate FontHeightForPoints converts with.
    case LOGPIXELSY: return 96;
    case BITSPIXEL: return 32;
    case HORZRES:
    case VERTRES: {
      QScreen* s = QGuiApplication::primaryScreen();
      // Gives 0 when there is no screen.
      if (!s) return 0;
      return index == HORZRES ? s->geometry().width() : s->geometry().height();
    }
    default: return 0;
  }
}

POINT CDC::SetBrushOrg(int x, int y) {
  POINT old = brushOrigin_;
  brushOrigin_ = POINT{x, y};
  return old;
}

void CDC::ApplyFont() {
  if (painter_ && font_ && !font_->IsNull()) painter_->setFont(font_->ToQFont());
}

namespace {

QPen MakePen(const CPen* pen) {
  if (!pen || pen->IsNull() || pen->Style() == PS_NULL) return QPen(Qt::NoPen);
  QPen p(ToQColor(pen->Colour()));
  // Width 0 is Qt's cosmetic one-pixel pen; flat caps keep a line from running past its end
  // points.
  p.setWidth(pen->Width() <= 1 ? 0 : pen->Width());
  p.setCapStyle(Qt::FlatCap);
  p.setJoinStyle(Qt::MiterJoin);
  if (pen->Width() <= 1) {
    // Wide pens are always solid; thin dashed pens draw 18 on, 6 off; dots 3 on, 3 off.
    if (pen->Style() == PS_DASH) p.setDashPattern({18, 6});
    if (pen->Style() == PS_DOT) p.setDashPattern({3, 3});
  }
  return p;
}

// Sets up the raster operation; returns false when nothing should be drawn.
void ApplyRop(QPainter* p, int rop2) {
  // Under R2_NOT the destination is inverted wherever drawing touches it; every other mode paints
  // normally over it.
  p->setCompositionMode(rop2 == R2_NOT ? QPainter::RasterOp_NotDestination : QPainter::CompositionMode_SourceOver);
}

}  // namespace

void CDC::FillSolidRect(LPCRECT r, COLORREF colour) {
  if (!painter_ || !r) return;
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->fillRect(QRect(r->left, r->top, r->right - r->left, r->bottom - r->top), ToQColor(colour));
  // Also makes colour the background colour, which opaque text drawn later fills with.
  bkColour_ = colour;
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
  RECT r{x, y, x + cx, y + cy};
  FillSolidRect(&r, colour);
}

void CDC::FillRect(LPCRECT r, CBrush* brush) {
  if (!painter_ || !r || !brush || brush->IsNull()) return;
  // Saving the painter keeps the composition and brush origin from leaking into later calls; the
  // origin aligns pattern brushes.
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->setBrushOrigin(brushOrigin_.x, brushOrigin_.y);
  painter_->fillRect(QRect(r->left, r->top, r->right - r->left, r->bottom - r->top), brush->Get()->brush);
  painter_->restore();
}

void CDC::FrameRect(LPCRECT r, CBrush* brush) {
  if (!painter_ || !r || !brush || brush->IsNull()) return;
  int w = r->right - r->left, h = r->bottom - r->top;
  if (w <= 0 || h <= 0) return;
  // Four one-pixel bands along the inside of the rectangle; each corner is covered twice.
  RECT top{r->left, r->top, r->right, r->top + 1}, bottom{r->left, r->bottom - 1, r->right, r->bottom};
  RECT left{r->left, r->top, r->left + 1, r->bottom}, right{r->right - 1, r->top, r->right, r->bottom};
  FillRect(&top, brush);
  FillRect(&bottom, brush);
  FillRect(&left, brush);
  FillRect(&right, brush);
}

void CDC::InvertRect(LPCRECT r) {
  if (!painter_ || !r) return;
  painter_->save();
  painter_->setCompositionMode(QPainter::RasterOp_NotDestination);
  // RasterOp_NotDestination ignores the source colour, so white only drives the fill.
  painter_->fillRect(QRect(r->left, r->top, r->right - r->left, r->bottom - r->top), Qt::white);
  painter_->restore();
}

BOOL CDC::Rectangle(int x1, int y1, int x2, int y2) {
  if (!painter_) return FALSE;
  // Corners may come in any order; an empty rectangle draws nothing but still succeeds.
  if (x2 < x1) std::swap(x1, x2);
  if (y2 < y1) std::swap(y1, y2);
  int w = x2 - x1, h = y2 - y1;
  if (w <= 0 || h <= 0) return TRUE;
  painter_->save();
  ApplyRop(painter_, rop2_);
  painter_->setBrushOrigin(brushOrigin_.x, brushOrigin_.y);
  QPen pen = MakePen(pen_);
  // The outline is inset pixels thick, the pen width and at least 1; a null pen leaves no outline.
  int inset = pen.style() == Qt::NoPen ? 0 : std::max(1, pen_ ? pen_->Width() : 1);
  // Inside first, then the outline, each pixel once.
  if (brush_ && !brush_->IsNull() && w > 2 * inset && h > 2 * inset) {
    QRect inside(x1 + inset, y1 + inset, w - 2 * inset, h - 2 * inset);
    painter_->fillRect(inside, rop2_ == R2_NOT ? QBrush(Qt::white) : brush_->Get()->brush);
  }
  if (inset > 0) {
    if (rop2_ == R2_NOT || inset == 1) {
      QBrush edge = rop2_ == R2_NOT ? QBrush(Qt::white) : QBrush(pen.color());
      // Thin dashed or dotted outlines are stroked; a cosmetic drawRect covers one more pixel
      // right and down, hence w - 1 and h - 1.
      if (pen.style() != Qt::SolidLine && rop2_ != R2_NOT) {
        painter_->setPen(pen);
        painter_->setBrush(Qt::NoBrush);
        painter_->drawRect(QRect(x1, y1, w - 1, h - 1));
      } else {
        // Top and bottom bands span the full width and the sides only the rows between them, so no
        // pixel is painted twice.
        painter_->fillRect(QRect(x1, y1, w, inset), edge);
        painter_->fillRect(QRect(x1, y2 - inset, w, inset), edge);
        if (h > 2 * inset) {
          painter_->fillRect(QRect(x1, y1 + inset, inset, h - 2 * inset), edge);
          painter_->fillRect(QRect(x2 - inset, y1 + inset, inset, h - 2 * inset), edge);
        }
      }
    } else {
      // Wide solid pens use the same four bands.
      QBrush edge(pen.color());
      painter_->fillRect(QRect(x1, y1, w, inset), edge);
      painter_->fillRect(QRect(x1, y2 - inset, w, inset), edge);
      painter_->fillRect(QRect(x1, y1 + inset, inset, std::max(0, h - 2 * inset)), edge);
      painter_->fillRect(QRect(x2 - inset, y1 + inset, inset, std::max(0, h - 2 * inset)), edge);
    }
  }
  painter_->restore();
  return TRUE;
}

BOOL CDC::Rectangle(LPCRECT r) { return r ? Rectangle(r->left, r->top, r->right, r->bottom) : FALSE; }

BOOL CDC::RoundRect(int x1, int y1, int x2, int y2, int w, int h) {
  if (!painter_) return FALSE;
  painter_->save();
  ApplyRop(painter_, rop2_);
  painter_->setPen(MakePen(pen_));
  painter_->setBrush(brush_ && !brush_->IsNull() ? brush_->Get()->brush : QBrush(Qt::NoBrush));
  // Corner radii are half the given width and height; the one-pixel shrink keeps the outline off
  // the excluded right and bottom edges.
  painter_->drawRoundedRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1), w / 2.0, h / 2.0);
  painter_->restore();
  return TRUE;
}

BOOL CDC::Ellipse(int x1, int y1, int x2, int y2) {
  if (!painter_) return FALSE;
  painter_->save();
  ApplyRop(painter_, rop2_);
  painter_->setPen(MakePen(pen_));
  painter_->setBrush(brush_ && !brush_->IsNull() ? brush_->Get()->brush : QBrush(Qt::NoBrush));
  // As in RoundRect, the one-pixel shrink keeps the outline inside the right and bottom edges.
  painter_->drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
  painter_->restore();
  return TRUE;
}

BOOL CDC::Polygon(const POINT* points, int count) {
  // Fewer than two points draws nothing and fails.
  if (!painter_ || !points || count < 2) return FALSE;
  QPolygon poly;
  for (int i = 0; i < count; ++i) poly << QPoint(points[i].x, points[i].y);
  painter_->save();
  ApplyRop(painter_, rop2_);
  painter_->setBrushOrigin(brushOrigin_.x, brushOrigin_.y);
  painter_->setPen(MakePen(pen_));
  painter_->setBrush(brush_ && !brush_->IsNull() ? brush_->Get()->brush : QBrush(Qt::NoBrush));
  // Self-overlapping parts are filled by the odd-even rule.
  painter_->drawPolygon(poly, Qt::OddEvenFill);
  painter_->restore();
  return TRUE;
}

BOOL CDC::Polyline(const POINT* points, int count) {
  if (!painter_ || !points || count < 2) return FALSE;
  // Drawn as separate segments, so the current position ends at the last point, and that point
  // itself is left undrawn.
  MoveTo(points[0].x, points[0].y);
  for (int i = 1; i < count; ++i) LineTo(points[i].x, points[i].y);
  return TRUE;
}

POINT CDC::MoveTo(int x, int y) {
  POINT old = current_;
  current_ = POINT{x, y};
  return old;
}

BOOL CDC::LineTo(int x, int y) {
  if (!painter_) return FALSE;
  // A zero-length move draws nothing but still updates the position.
  int dx = x - current_.x, dy = y - current_.y;
  if (dx != 0 || dy != 0) {
    // With flat caps the raster engine leaves the end point out, as expected here.
    painter_->save();
    ApplyRop(painter_, rop2_);
    // With no pen selected, the stock black pen is used.
    painter_->setPen(MakePen(pen_ ? pen_ : &StockPen(BLACK_PEN)));
    painter_->drawLine(current_.x, current_.y, x, y);
    painter_->restore();
  }
  current_ = POINT{x, y};
  return TRUE;
}

COLORREF CDC::SetPixel(int x, int y, COLORREF colour) {
  if (!painter_) return CLR_INVALID;
  painter_->save();
  // Source mode replaces the pixel outright, alpha included; the requested colour is returned, not
  // a value read back.
  painter_->setCompositionMode(QPainter::CompositionMode_Source);
  painter_->fillRect(QRect(x, y, 1, 1), ToQColor(colour));
  painter_->restore();
  return colour;
}

COLORREF CDC::GetPixel(int x, int y) const {
  // Pixels can be read only from a selected bitmap; window DCs and out-of-range points give
  // CLR_INVALID.
  if (!bitmap_ || !bitmap_->Image()) return CLR_INVALID;
  const QImage* img = bitmap_->Image();
  if (x < 0 || y < 0 || x >= img->width() || y >= img->height()) return CLR_INVALID;
  return FromQColor(img->pixelColor(x, y));
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop) {
  if (!painter_) return FALSE;
  // DSTINVERT and PATCOPY need no source and map to InvertRect and FillRect with the selected
  // brush; every other code goes to StretchBlt, which accepts only SRCCOPY.
  if (rop == DSTINVERT) {
    RECT r{x, y, x + width, y + height};
    InvertRect(&r);
    return TRUE;
  }
  if (rop == PATCOPY) {
    RECT r{x, y, x + width, y + height};
    FillRect(&r, brush_);
    return TRUE;
  }
  return StretchBlt(x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, int srcWidth, int srcHeight,
                     DWORD rop) {
  if (!painter_ || !src || !src->bitmap_ || !src->bitmap_->Image() || rop != SRCCOPY) return FALSE;
  // Ending the source painter releases its image for reading; begin resets painter state, so the
  // font is reapplied afterwards.
  if (src->ownPainter_) src->ownPainter_->end();  // flush what was drawn into it
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  // With smoothing off, scaling takes the nearest source pixel.
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter_->drawImage(QRect(x, y, width, height), *src->bitmap_->Image(), QRect(xSrc, ySrc, srcWidth, srcHeight));
  painter_->restore();
  if (src->ownPainter_) {
    src->ownPainter_->begin(src->bitmap_->Image());
    src->ApplyFont();
  }
  return TRUE;
}

// Drawn at its natural size, blended by its alpha.
void CDC::DrawBitmap(const CBitmap& bitmap, int x, int y) {
  if (!painter_ || !bitmap.Image()) return;
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->drawImage(QPoint(x, y), *bitmap.Image());
  painter_->restore();
}

void CDC::StretchBitmap(const CBitmap& bitmap, const RECT& dest) {
  SIZE sz = bitmap.GetSize();
  StretchBitmap(bitmap, dest, RECT{0, 0, sz.cx, sz.cy});
}

void CDC::StretchBitmap(const CBitmap& bitmap, const RECT& dest, const RECT& source) {
  if (!painter_ || !bitmap.Image()) return;
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter_->drawImage(QRect(dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top), *bitmap.Image(),
                      QRect(source.left, source.top, source.right - source.left, source.bottom - source.top));
  painter_->restore();
}

void CDC::DrawImage(const QImage& image, const RECT& dest) {
  if (!painter_ || image.isNull()) return;
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  // Unlike the bitmap blits, this one smooths when it scales.
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter_->drawImage(QRect(dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top), image);
  painter_->restore();
}

int CDC::DrawText(LPCWSTR text, int count, LPRECT rect, UINT format) {
  if (!text) return 0;
  // A negative count means the text ends at its terminating NUL.
  std::wstring t = count < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(count));
  return DrawText(t, rect, format);
}

int CDC::DrawText(const std::wstring& text, LPRECT rect, UINT format) {
  if (!rect) return 0;
  // The selected font wins, then the painter's current font, then an empty CFont's 8-point
  // default.
  QFont font = painter_ ? painter_->font() : (font_ ? font_->ToQFont() : CFont().ToQFont());
  if (font_ && !font_->IsNull()) font = font_->ToQFont();
  QFontMetrics fm(font);
  QString s = QString::fromStdWString(text);
  const bool single = format & DT_SINGLELINE;
  int flags = 0;
  flags |= (format & DT_CENTER) ? Qt::AlignHCenter : (format & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  if (single) flags |= (format & DT_VCENTER) ? Qt::AlignVCenter : (format & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
  else flags |= Qt::AlignTop;
  if (single) flags |= Qt::TextSingleLine;
  else if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  if (!(format & DT_NOPREFIX)) flags |= Qt::TextShowMnemonic;
  if (format & DT_EXPANDTABS) flags |= Qt::TextExpandTabs;
  QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
  // The ellipsis applies only when lines do not wrap, cutting the text to the rectangle's width.
  if ((format & DT_END_ELLIPSIS) && (single || !(format & DT_WORDBREAK)))
    s = fm.elidedText(s, Qt::ElideRight, std::max(0, r.width()));
  // Measures without drawing, so it works without a painter: wrapped text within the given width
  // and unbounded height, other text in an unbounded box, with alignment dropped so the bounds
  // start at the rectangle's corner.
  if (format & DT_CALCRECT) {
    QRect measure = (format & DT_WORDBREAK) && !single ? QRect(r.left(), r.top(), std::max(1, r.width()), 1 << 20)
                                                        : QRect(r.left(), r.top(), 1 << 20, 1 << 20);
    QRect b = fm.boundingRect(measure, flags & ~(Qt::AlignHCenter | Qt::AlignRight | Qt::AlignVCenter | Qt::AlignBottom),
                              s);
    // Empty single-line text still counts as one line high.
    if (s.isEmpty()) b.setHeight(single ? fm.height() : 0);
    // The right edge moves to the measured width, except for wrapped text that fits: a 100-pixel
    // wrapping rect whose text needs 80 keeps its width, while an unbreakable word needing 120
    // widens it to 120.
    if (!((format & DT_WORDBREAK) && !single) || b.width() > r.width()) rect->right = rect->left + b.width();
    rect->bottom = rect->top + b.height();
    // Returns the text height, as drawing does.
    return b.height();
  }
  if (!painter_) return 0;
  painter_->save();
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->setFont(font);
  // The clip intersects with any clip already set.
  if (!(format & DT_NOCLIP)) painter_->setClipRect(r, Qt::IntersectClip);
  QRect bounds = painter_->boundingRect(r, flags, s);
  // Opaque mode fills, in the background colour, only the area the text covers inside the
  // rectangle.
  if (bkMode_ == OPAQUE) painter_->fillRect(bounds.intersected(r), ToQColor(bkColour_));
  painter_->setPen(ToQColor(textColour_));
  painter_->drawText(r, flags, s);
  painter_->restore();
  return bounds.height();
}

BOOL CDC::TextOut(int x, int y, const std::wstring& text) {
  // A very large box, with no clipping or prefix handling, puts the text's top-left corner at (x,
  // y).
  RECT r{x, y, x + (1 << 20), y + (1 << 20)};
  DrawText(text, &r, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
  return TRUE;
}

CSize CDC::GetTextExtent(const std::wstring& text) const {
  QFont font = painter_ ? painter_->font() : CFont().ToQFont();
  if (font_ && !font_->IsNull()) font = font_->ToQFont();
  QFontMetrics fm(font);
  // Width is the advance of the whole string, height the font's line height.
  return CSize(fm.horizontalAdvance(QString::fromStdWString(text)), fm.height());
}

// ---- Window DCs --------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* window) {
  // Inside a paint, the window's active painter is borrowed and its dirty rectangle exposed
  // through m_ps.rcPaint.
  ui::detail::WindowState* s = window ? window->State() : nullptr;
  QPainter* p = ui::detail::ActivePainter(s);
  if (p) {
    AttachPainter(p, SIZE{s->client->width(), s->client->height()});
    p->setFont(ui::detail::DialogFont(s));
    m_ps.rcPaint = s->paintRect;
  } else {
    // Outside a paint: draw into nothing visible.
    CreateCompatibleDC(nullptr);
  }
  m_ps.hdc = m_hDC;
}

// Only detaches; the painter belongs to the window's paint.
CPaintDC::~CPaintDC() { DetachPainter(); }

CClientDC::CClientDC(CWnd* window) {
  ui::detail::WindowState* s = window ? window->State() : nullptr;
  // Draws into a scratch image the size of the client area, at least 1 by 1 and prefilled white;
  // nothing here copies it to the window.
  int w = s ? std::max(1, s->client->width()) : 1, h = s ? std::max(1, s->client->height()) : 1;
  scratch_ = std::make_unique<QImage>(w, h, QImage::Format_RGB32);
  scratch_->fill(Qt::white);
  ownPainter_ = std::make_unique<QPainter>(scratch_.get());
  AttachPainter(ownPainter_.get(), SIZE{w, h});
  if (s) ownPainter_->setFont(ui::detail::DialogFont(s));
}

CClientDC::~CClientDC() {
  // Ending and dropping the painter here means it never outlives the scratch image it draws into.
  if (ownPainter_) ownPainter_->end();
  ownPainter_.reset();
  DetachPainter();
}

/*
 * Implements the application's message box dialog and adapts it, together with the registered
 * application windows, to the result-message interface. The dialog loads its title bitmaps and
 * emblem in OnInitDialog, takes the caption and button text from the language file, and paints the
 * band, corner, picture and clipped text. WM_DESTROY and the destructor both release the graphics.
 * MessageBoxRun wraps one dialog per message, and MessageBoxUi answers window queries through the
 * application window registry.
 */
#include "controls/message_box.h"

#include "config/language_reader.h"
#include "config/result_message.h"
#include "controls/control_fonts.h"
#include "controls/png_picture.h"
#include "gdiplus/gdiplus.h"
#include "res/resource_ids.h"
#include "ui/app_windows.h"

CMyMessageBox::CMyMessageBox(CWnd* owner)
    : CDialog(res::IDD_MESSAGE_BOX, owner), m_pReader(std::make_unique<LanguageReader>()) {
  // The default handling runs first; then the bitmaps and picture are freed, so a box shown again
  // reloads them in OnInitDialog.
  OnMessage(WM_DESTROY, [this](WPARAM, LPARAM) {
    LRESULT r = Default();
    ReleaseResources();
    return r;
  });
}

CMyMessageBox::~CMyMessageBox() {
  if (m_hWnd) DestroyWindow();  // while this object's handlers can still run
  // Running this a second time is harmless: the picture pointer is reset to null after it is
  // deleted.
  ReleaseResources();
}

void CMyMessageBox::ReleaseResources() {
  m_bmpBand.DeleteObject();
  m_bmpCorner.DeleteObject();
  delete m_pPicture;
  m_pPicture = nullptr;
}

BOOL CMyMessageBox::OnInitDialog() {
  CDialog::OnInitDialog();
  // Deleting any earlier picture first keeps a box that is shown again from leaking it.
  delete m_pPicture;
  m_pPicture = LoadPngResource(res::IDP_EMBLEM);
  if (m_bmpBand.IsNull()) m_bmpBand.LoadBitmap(res::IDB_TITLE_STRIP);
  if (m_bmpCorner.IsNull()) m_bmpCorner.LoadBitmap(res::IDB_TITLE_CORNER);
  // A text missing from the language file (or no language file at all)
  // leaves the template's caption rather than an empty title or button.
  const std::wstring caption = m_pReader->Text(L"NB_MSG_CAPTAIN");
  if (!caption.empty()) SetWindowText(caption.c_str());
  const std::wstring ok = m_pReader->Text(L"TOOLBAR_CHECKDLG_OK");
  if (!ok.empty()) SetDlgItemText(IDOK, ok.c_str());
  CenterWindow(CWnd::GetDesktopWindow());
  ReleaseCapture();
  return TRUE;
}

void CMyMessageBox::OnPaint() {
  CPaintDC dc(this);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  const int h = client.Height();
  if (!m_bmpBand.IsNull()) dc.StretchBitmap(m_bmpBand, CRect(0, 0, w, 19));
  // The 65-pixel corner sits flush with the right edge, over the 19-pixel band.
  if (!m_bmpCorner.IsNull()) dc.DrawBitmap(m_bmpCorner, w - 65, 0);
  DrawPicture(&dc, m_pPicture, 16, 35, 48, 48);
  if (m_pText == nullptr) return;
  const int saved = dc.SaveDC();
  CFont font;
  CreateFontFrom(font, this, 9);
  dc.SelectObject(&font);
  dc.SetBkMode(TRANSPARENT);
  CRect text = TextRect(w, h);
  // A long text is cut at the bottom margin rather than growing the box; it
  // shows as many whole lines as fit, so no line is cut through.
  CRect measured = text;
  dc.DrawText(m_pText, -1, &measured, DT_WORDBREAK | DT_CALCRECT);
  const int lineHeight = dc.GetTextExtent(L"Ag").cy;
  if (measured.Height() > text.Height() && lineHeight > 0) {
    // Example: a 120-pixel text area with 16-pixel lines is cut to 7 lines, 112 pixels, so the
    // eighth line is dropped whole.
    text.bottom = text.top + (text.Height() / lineHeight) * lineHeight;
  }
  dc.DrawText(m_pText, -1, &text, DT_WORDBREAK);
  dc.RestoreDC(saved);
  font.DeleteObject();
}

namespace {

// Maps the result-message window identifiers to the registry's slots; a value outside the five
// listed falls back to the tool bar.
ui::AppWindow SlotOf(AppWindow which) {
  switch (which) {
    case AppWindow::kToolBar: return ui::AppWindow::ToolBar;
    case AppWindow::kCameraSettingsSheet: return ui::AppWindow::CameraSheet;
    case AppWindow::kEffectSheet: return ui::AppWindow::EffectSheet;
    case AppWindow::kCaptureWindow: return ui::AppWindow::CaptureWindow;
    case AppWindow::kCaptureSettingsSheet: return ui::AppWindow::CaptureSheet;
  }
  return ui::AppWindow::ToolBar;
}

class MessageBoxRun : public IResultMessageBox {
 public:
  explicit MessageBoxRun(CWnd* owner) : box_(owner) {}
  void RunModal(const std::wstring& text) override {
    box_.SetText(text.c_str());  // `text` outlives the modal loop
    box_.DoModal();
  }

 private:
  CMyMessageBox box_;
};

class MessageBoxUi : public ResultMessageUi {
 public:
  HWND ToolBarWindow() override {
    CWnd* toolBar = ui::GetAppWindow(ui::AppWindow::ToolBar);
    return toolBar ? toolBar->m_hWnd : nullptr;
  }
  bool HasWindow(AppWindow which) override {
    CWnd* window = ui::GetAppWindow(SlotOf(which));
    // A registry entry whose window is not created or already gone counts as absent.
    return window != nullptr && window->m_hWnd != nullptr && IsWindow(window->m_hWnd);
  }
  void EnableAppWindow(AppWindow which, bool enable) override {
    if (CWnd* window = ui::GetAppWindow(SlotOf(which))) window->EnableWindow(enable ? TRUE : FALSE);
  }
  // Each call makes a fresh dialog owned by the returned object, with the owner handle wrapped as
  // a CWnd.
  std::unique_ptr<IResultMessageBox> CreateMessageBox(HWND owner) override {
    return std::make_unique<MessageBoxRun>(CWnd::FromHandle(owner));
  }
};

}  // namespace

void InstallMessageBoxUi() {
  // A single static adapter lives for the whole program, so the pointer given to
  // SetResultMessageUi stays valid.
  static MessageBoxUi ui;
  SetResultMessageUi(&ui);
}

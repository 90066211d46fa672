// CMyMessageBox: the application's own message box (template 221): the
// application's title band, an information picture and the word-wrapped
// text, with one OK button. ShowResultMessage shows every user message in
// one of these; InstallMessageBoxUi connects the two.
#pragma once

#include <memory>

#include "ui/dialog.h"
#include "ui/window.h"  // before gdi.h, which uses CDC before declaring it
#include "ui/gdi.h"

struct LanguageReader;
namespace Gdiplus {
class Image;
}

class CMyMessageBox : public CDialog {
 public:
  explicit CMyMessageBox(CWnd* owner = nullptr);
  ~CMyMessageBox() override;

  // The text shown; not owned, it must stay valid until the box has closed.
  void SetText(const wchar_t* text) { m_pText = text; }
  const wchar_t* GetText() const { return m_pText; }

  BOOL OnInitDialog() override;
  void OnPaint() override;

  // Where the text is drawn in a client area of width x height.
  static CRect TextRect(int width, int height) { return CRect(80, 35, width - 10, height - 20); }

 private:
  void ReleaseResources();

  const wchar_t* m_pText = nullptr;
  std::unique_ptr<LanguageReader> m_pReader;
  Gdiplus::Image* m_pPicture = nullptr;
  CBitmap m_bmpBand;    // 156, 1 x 19
  CBitmap m_bmpCorner;  // 157, 65 x 19
};

// Installs the message box and the program's registered main windows as the
// user interface of ShowResultMessage (the application does this once at
// start-up; SetResultMessageUi(nullptr) removes it).
void InstallMessageBoxUi();

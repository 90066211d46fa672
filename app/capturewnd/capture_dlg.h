// CCaptureDlg: the capture window. The user watches the camera picture,
// chooses the frame size, takes photos, starts and stops recordings, opens
// the capture settings and browses, opens and deletes the captured files in
// a thumbnail strip. Every camera action goes through the player manager;
// every failure is shown with ShowResultMessage.
//
// The tool bar constructs one object for its whole life and creates the
// window from template 134 (modeless, desktop as parent) whenever the user
// asks for it; closing destroys the window but keeps the object, so the size
// list and the current size survive from one opening to the next.
// User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capturewnd/preview_surface.h"
#include "controls/button_png.h"
#include "controls/my_combobox.h"
#include "controls/thumbnail_list.h"
#include "settings/capture_set_page.h"
#include "settings/general_set_page.h"
#include "settings/settings_sheet.h"
#include "ui/dialog.h"

struct LanguageReader;
class ICaptureToolBar;

// Sent by the tool bar (and the window's own free-space check): stop a
// running recording.
constexpr UINT WM_CAPTURE_STOP_RECORDING = 0x0400 + 6;  // WM_USER + 6

// The height of the preview band for a work area `workAreaHeight` pixels high.
int PreviewHeightForWorkArea(int workAreaHeight);
// Where the preview control goes (client pixels) for a band of height
// `bandHeight` and a frame of width x height.
CRect PreviewPlacement(int bandHeight, int width, int height);

class CCaptureDlg : public CDialog {
 public:
  // `reader` is not owned and may be null (captions stay empty).
  explicit CCaptureDlg(const LanguageReader* reader);
  ~CCaptureDlg() override;

  void SetToolBar(ICaptureToolBar* toolBar) { m_pToolBar = toolBar; }
  // Creates the window from template 134 with the desktop as parent, or
  // brings the existing one to the front.
  BOOL Open();
  // The tool bar's entry when the computer suspends during a recording,
  // after it has stopped the graph itself.
  void RecordingEnded();

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  void OnPaint() override;
  void OnTimer(UINT_PTR id) override;
  void OnSysCommand(UINT id, LPARAM lParam) override;
  void OnClose() override;
  void OnDestroy() override;

  // The free-space query (GetDiskFreeKB unless replaced; tests replace it).
  using DiskFreeQuery = std::function<BOOL(const std::wstring& path, ULONGLONG* freeKB)>;
  static void SetDiskFreeQuery(DiskFreeQuery query);
  // How long the window waits after a successful graph restart (1000 ms
  // unless replaced; tests shorten it).
  static void SetSettleMilliseconds(unsigned ms);

  // State the tool bar, the harness and the tests read.
  int IsContracted() const { return m_nContracted; }
  int IsBusy() const { return m_nBusy; }
  std::pair<int, int> CurrentSize() const { return {m_nWidth, m_nHeight}; }
  const std::vector<std::pair<int, int>>& SizeList() const { return m_sizes; }
  int CurrentIndex() const { return m_nIndex; }
  bool TimerRunning() const { return m_nTimer != 0; }
  CNBPreviewListCtrl* ThumbnailList() { return m_pList && m_pList->GetSafeHwnd() ? m_pList.get() : nullptr; }
  CMyCombobox& ResolutionBox() { return m_resolution; }
  CButtonPNG& RecordButton() { return m_btnRecord; }
  CPreviewStatic& Preview() { return m_preview; }
  CSpecialSheet* Sheet() { return m_pSheet.get(); }
  CCaptureSetPage* CapturePage() { return m_pCapturePage.get(); }

 private:
  void Layout();
  void PlacePreview();
  void ApplyContracted();
  void SizeClient(int width);
  void OnRecord();
  void OnPhoto();
  void OnSizeChoice(bool keyboard);
  void OnSettings();
  void OnStrip(bool show);
  LRESULT OnCheckFolders();
  void EnableControls(bool enable);
  bool DebounceIgnores();
  void ShowResult(HRESULT code);

  CMyCombobox m_resolution;
  const LanguageReader* m_pReader;
  CButtonPNG m_btnRecord, m_btnCapture, m_btnSetting, m_btnExternal, m_btnRubbish, m_btnContract;
  CBitmap m_bmpTop, m_bmpCorner, m_bmpBottom;
  int m_nContracted = 1;
  std::unique_ptr<CNBPreviewListCtrl> m_pList;
  int m_nWidth = 0, m_nHeight = 0;
  int m_nFreeSpaceTicks = 0;
  int m_nBusy = 0;
  std::vector<std::pair<int, int>> m_sizes;
  int m_nIndex = -1;
  ICaptureToolBar* m_pToolBar = nullptr;
  std::unique_ptr<CCaptureSetPage> m_pCapturePage;
  CGeneralSetPage m_devicePage;
  std::unique_ptr<CSpecialSheet> m_pSheet;
  UINT_PTR m_nTimer = 0;
  CPreviewStatic m_preview;
  CFont m_captionFont;
};

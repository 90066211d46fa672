// CZorcamDlg: the tool bar, the program's main window. A narrow, always-on-top
// panel (template 102) with six image buttons: the capture window, the camera
// settings sheet, the effect sheet and the three sibling programs that are
// installed. It owns the shared language reader and every window it opens,
// applies the stored effects to the effect manager when it starts, receives
// the graph's events (WM_USER+1) and the effect manager's notices
// (WM_USER+7), shows itself on a later start's request (WM_USER+3), passes a
// stop request (WM_USER+6) on to the capture window, and saves the settings
// when it closes. It runs modally; closing it ends the program.
//
// Window messages of the program (WM_USER + n):
//   +1  graph events are waiting (the graph object's notification window)
//   +3  show the tool bar (a later start of the program)
//   +6  stop a running recording (any program; forwarded to the capture window)
//   +7  an effect-manager notice: wParam is the result code to show
//
// User-interface thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "capturewnd/toolbar_link.h"
#include "controls/button_png.h"
#include "shell/docking.h"
#include "shell/power_events.h"
#include "shell/toolbar_layout.h"
#include "ui/dialog.h"
#include "ui/gdi.h"

struct LanguageReader;
class CCaptureDlg;
class CSpecialSheet;
class CGeneralProPage;
class CAdvancedProPage;
class CDeepTProPage;
class CFramesProPage;
class CCoverProPage;
namespace Gdiplus {
class Image;
}

inline constexpr UINT WM_TOOLBAR_GRAPH_EVENT = 0x0400 + 1;     // WM_USER + 1
inline constexpr UINT WM_TOOLBAR_SHOW = 0x0400 + 3;            // WM_USER + 3
inline constexpr UINT WM_TOOLBAR_STOP_RECORDING = 0x0400 + 6;  // WM_USER + 6
inline constexpr UINT WM_TOOLBAR_NOTICE = 0x0400 + 7;          // WM_USER + 7

// Timers of the tool bar window: 2 the screen-cover reminder (started and
// killed by the screen-cover page), 3 the camera's return 5 s after a power
// resume, 275 the 500 ms poll of whether the pointer has left the tool bar.

class CZorcamDlg : public CDialog, public ICaptureToolBar, public shell::ToolBarPowerLink {
 public:
  // Creates the reader, the capture window and sheet objects (no windows
  // yet) and obtains the player manager. Without a camera the manager
  // cannot be had: the message is shown and the object is unusable.
  explicit CZorcamDlg(CWnd* parent = nullptr);
  ~CZorcamDlg() override;

  // False when the player manager could not be obtained at construction:
  // the tool bar must then be destroyed without being shown.
  bool IsUsable() const { return m_bUsable != 0; }

  // ICaptureToolBar
  CWnd* Window() override { return m_hWnd ? this : nullptr; }
  void SetRecordingIndicator(bool recording) override { m_nRecording = recording ? 1 : 0; }
  void EnableCameraSettingsButton(bool enable) override;
  CWnd* CameraSettingsSheet() override;
  CWnd* EffectSheet() override;
  CWnd* CaptureWnd() override;
  void HideCameraSettingsSheet() override;

  // shell::ToolBarPowerLink
  HWND ToolBarWindow() override { return m_hWnd; }
  HWND CaptureWindow() override;
  void CaptureRecordingEnded() override;

  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnPaint() override;
  void OnSysCommand(UINT id, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;
  void OnMoving(UINT side, RECT* rect) override;
  void OnDestroy() override;
  // Escape and Enter never reach these, and a stray IDOK or IDCANCEL command
  // does not end the tool bar: only the Close command does.
  void OnOK() override {}
  void OnCancel() override {}
  void OnClose() override;

  // Called once at the end of the window's initialisation, when the tool bar
  // is shown and handles every message (the program starts taking other
  // processes' requests there).
  void SetInitialisedCallback(std::function<void()> callback) { m_onInitialised = std::move(callback); }

  // State the program and the tests read.
  const shell::ToolBarLayout& Layout() const { return m_layout; }
  int RecordingIndicator() const { return m_nRecording; }
  shell::ToolBarDocking& Docking() { return m_docking; }
  CCaptureDlg* CaptureDlg() { return m_pCaptureDlg.get(); }
  CSpecialSheet* CameraSheet() { return m_pCameraSheet.get(); }
  CSpecialSheet* EffectsSheet() { return m_pEffectSheet.get(); }
  CButtonPNG& Button(int index) { return m_buttons[index]; }
  const LanguageReader* Reader() const { return m_pReader.get(); }

 private:
  void InsertSystemMenuItems();
  void CreateButtons();
  void AddSheetPages();
  void PlaceAtStoredPosition();
  void OpenCaptureWindow();
  void OpenSheet(CSpecialSheet* sheet);
  void SaveSettings();
  void PaintHeader(CDC& dc, int width);
  LRESULT OnShowRequest();
  LRESULT OnStopRecording(WPARAM wParam, LPARAM lParam);
  LRESULT OnQueryEndSession();

  HICON m_hIcon = nullptr;
  std::unique_ptr<LanguageReader> m_pReader;
  std::unique_ptr<CCaptureDlg> m_pCaptureDlg;
  std::unique_ptr<CAdvancedProPage> m_pAdvancedPage;
  std::unique_ptr<CGeneralProPage> m_pGeneralPage;
  std::unique_ptr<CFramesProPage> m_pFramesPage;
  std::unique_ptr<CCoverProPage> m_pCoverPage;
  std::unique_ptr<CDeepTProPage> m_pDeepTonePage;
  std::unique_ptr<CSpecialSheet> m_pCameraSheet;
  std::unique_ptr<CSpecialSheet> m_pEffectSheet;
  std::unique_ptr<CDialog> m_pOwnerDlg;
  std::array<CButtonPNG, 6> m_buttons;
  shell::ToolBarLayout m_layout;
  Gdiplus::Image* m_pHeaderImage = nullptr;
  CBitmap m_bmpTitle;   // 156, 1 x 19, stretched along the title strip
  CBitmap m_bmpCorner;  // 157, 65 x 19, at its right end
  // The dock edge, the screen size and the auto-hide and auto-start flags.
  shell::ToolBarDocking m_docking{this};
  int m_bUsable = 0;
  int m_nRecording = 0;
  bool m_bPowerEvents = false;
  std::function<void()> m_onInitialised;
};

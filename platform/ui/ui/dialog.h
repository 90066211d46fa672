// Dialogs built from templates kept as data, and modal loops.
//
// A template (registered by the resource module under its numeric id) gives
// the dialog's size in dialog units, its style, caption and font, and one
// entry per control: id, window class (WC_*), rectangle in dialog units,
// style and caption. Dialog units convert to pixels with the base units of
// the template's font: x * 6 * points / 8 / 4 and y * 13 * points / 8 / 8
// (an 8-point font gives 6 x 13 pixels per character cell).
//
// Modal loops. DoModal creates the window (OnInitDialog runs), disables the
// owner, and runs a nested Qt event loop until EndDialog; posted messages,
// timers and sends keep being handled meanwhile, and modal loops nest. Tests
// meet modal loops through one seam (ui::SetModalAnswer): when an answer is
// installed, DoModal calls it from inside the running loop, once the dialog
// is shown; the answer may click, send or post, and returns the result to
// end with (kModalKeepOpen leaves the dialog to end itself). File and folder
// dialogs use the same seam.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/window.h"

namespace ui {

struct ControlTemplate {
  UINT id = 0;
  std::wstring className;  // WC_BUTTON, WC_STATIC, ...
  RECT rect{};               // dialog units: left, top, right, bottom
  DWORD style = 0;         // WS_* | class styles; WS_CHILD is implied
  std::wstring caption;
  DWORD exStyle = 0;
};

struct DialogTemplate {
  UINT id = 0;
  SIZE size{};  // dialog units
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  DWORD exStyle = 0;
  std::wstring caption;
  int fontPoints = 8;
  std::wstring fontFace = L"MS Shell Dlg";
  std::vector<ControlTemplate> controls;
};

// Registers (or replaces) a template. Any thread, before the dialog is made.
void RegisterDialogTemplate(DialogTemplate tmpl);
// The template, or null.
const DialogTemplate* FindDialogTemplate(UINT id);
// Pixels of a rectangle in the template's dialog units.
RECT DialogUnitsToPixels(const DialogTemplate& tmpl, const RECT& rect);

// ---- Modal seam ---------------------------------------------------------------
constexpr INT_PTR kModalKeepOpen = -2;

struct ModalRequest {
  enum class Kind { Dialog, PropertySheet, FileOpen, FolderBrowse };
  Kind kind = Kind::Dialog;
  CWnd* window = nullptr;   // the dialog or sheet (Dialog, PropertySheet)
  UINT templateId = 0;      // Dialog
  CWnd* owner = nullptr;    // file and folder dialogs: the owner
  std::wstring filter;      // FileOpen: the filter string as given
  std::wstring path;        // FileOpen, FolderBrowse: the answer's chosen path
};
// Returns the dialog result (IDOK, IDCANCEL, ...) or kModalKeepOpen.
using ModalAnswer = std::function<INT_PTR(ModalRequest& request)>;
// Installs the answer for every following modal loop (empty: real loops).
void SetModalAnswer(ModalAnswer answer);
// Number of modal loops running now (nesting depth).
int ModalDepth();

}  // namespace ui

// ---- Dialog exchange (the buttons the window code binds) ------------------------
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
  CWnd* m_pDlgWnd;
  BOOL m_bSaveAndValidate;
};
// Binds `control` to the dialog's control `id` (subclassing it once).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Check state of a check box or the index of the checked radio in a group
// starting at `id` (-1 for none).
void DDX_Check(CDataExchange* dx, int id, int& value);
void DDX_Radio(CDataExchange* dx, int id, int& value);

class CDialog : public CWnd {
 public:
  CDialog();
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  ~CDialog() override;

  // Runs the dialog modally; the value given to EndDialog, or -1 when the
  // window could not be made (no such template).
  virtual INT_PTR DoModal();
  // Makes the dialog modeless; FALSE without a template.
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  void EndDialog(int result);
  virtual BOOL OnInitDialog();
  virtual void OnOK();      // UpdateData(TRUE), EndDialog(IDOK)
  virtual void OnCancel();  // EndDialog(IDCANCEL)
  virtual void DoDataExchange(CDataExchange* dx);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  void NextDlgCtrl();
  void PrevDlgCtrl();
  // Escape -> IDCANCEL command, Return -> the focused push button or IDOK,
  // Tab/Shift+Tab through WS_TABSTOP controls.
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnClose() override;

  UINT TemplateId() const { return templateId_; }
  bool IsModal() const { return modal_; }
  // Creates the window from the template without showing it (used by
  // DoModal, Create and property pages).
  BOOL CreateFromTemplate(UINT templateId, CWnd* parent, bool child);
  CWnd* m_pParentWnd = nullptr;

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  UINT templateId_ = 0;
  bool modal_ = false;
  bool ended_ = false;
  INT_PTR result_ = 0;
  void* loop_ = nullptr;  // the running QEventLoop while modal
};

BOOL EndDialog(HWND dialog, INT_PTR result);

// CCoverProPage: the screen-cover page of the effect sheet. Switches the
// cover on and off, picks one from the preview list, adds covers made from
// the user's JPEG pictures and deletes those (only the user's own). Works
// through the notification board's cover key like the frames page; while a
// cover is on, timer 2 of the tool bar window (the half-hourly reminder)
// runs. The page unsubscribes itself and its list when destroyed.
// User-interface thread only.
#pragma once

#include <string>

#include "controls/button_png.h"
#include "controls/thumbnail_list.h"
#include "res/resource_ids.h"
#include "settings/sheet_page.h"
#include "ui/propsheet.h"

struct LanguageReader;
class ICaptureToolBar;

class CCoverProPage : public CPropertyPage, public ISpecialSheetPage {
 public:
  static constexpr UINT kReminderTimer = 2;
  static constexpr UINT kReminderPeriodMs = 1800000;

  explicit CCoverProPage(const LanguageReader* reader);
  ~CCoverProPage() override;

  void SetToolBar(ICaptureToolBar* toolBar) { m_pToolBar = toolBar; }

  BOOL OnInitDialog() override;
  void OnPaint() override;
  void OnDestroy() override;

  void RenewSnapshot() override {}
  HRESULT CancelChanges() override { return S_OK; }
  HRESULT RestoreDefaults() override { return S_OK; }

  CNBEffectListCtrl& EffectList() { return m_list; }
  static void OnCoverNotified(void* page);
  // True when the file name (after the last backslash or slash) begins with
  // "USERSC": only covers made from the user's pictures have such names.
  static bool IsUserCover(const std::wstring& path);

  void OnAdd();
  void OnDelete();

 private:
  void OnOn();
  void OnOff();
  CWnd* ToolBarWindow() const;

  CNBEffectListCtrl m_list;
  const LanguageReader* m_pReader;
  CButtonPNG m_btnAdd, m_btnDelete;
  CBitmap m_bmpBand, m_bmpSepLeft, m_bmpSepRight;
  ICaptureToolBar* m_pToolBar = nullptr;
};

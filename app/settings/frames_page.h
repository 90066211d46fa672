// CFramesProPage: the frames page of the effect sheet. Two radio buttons
// switch the decorative frame on and off, the effect list shows the frame
// collection; every choice goes through the notification board, whose
// subscribers (this page, the list) follow it. The page subscribes at
// construction and unsubscribes itself and its list when it is destroyed,
// so the board never notifies a destroyed page. User-interface thread only.
#pragma once

#include "controls/thumbnail_list.h"
#include "res/resource_ids.h"
#include "settings/sheet_page.h"
#include "ui/propsheet.h"

struct LanguageReader;

class CFramesProPage : public CPropertyPage, public ISpecialSheetPage {
 public:
  explicit CFramesProPage(const LanguageReader* reader);
  ~CFramesProPage() override;

  BOOL OnInitDialog() override;
  void OnPaint() override;

  // Each choice is saved at once: nothing to renew, cancel or reset.
  void RenewSnapshot() override {}
  HRESULT CancelChanges() override { return S_OK; }
  HRESULT RestoreDefaults() override { return S_OK; }

  CNBEffectListCtrl& EffectList() { return m_list; }
  // The page's board callback (context: the page).
  static void OnFrameNotified(void* page);

 private:
  void OnOn();
  void OnOff();

  CNBEffectListCtrl m_list;
  const LanguageReader* m_pReader;
};

// Makes the effect lists publish through the notification board.
void InstallBoardPublisher();

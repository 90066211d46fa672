// CCaptureSetPage: page 0 of the capture window's settings sheet. Chooses
// the photo and video folders, the photo format and the recording quality;
// every choice goes at once into the current copy of the capture settings
// group (with its changed flag), the sheet's Apply and OK save the group,
// Cancel restores the copy taken at initialisation or at the last Apply.
// User-interface thread only.
#pragma once

#include "config/settings.h"
#include "res/resource_ids.h"
#include "settings/sheet_page.h"
#include "ui/propsheet.h"

struct LanguageReader;
class ICaptureToolBar;

class CCaptureSetPage : public CPropertyPage, public ISpecialSheetPage {
 public:
  explicit CCaptureSetPage(const LanguageReader* reader);
  ~CCaptureSetPage() override;

  void SetToolBar(ICaptureToolBar* toolBar) { m_pToolBar = toolBar; }

  BOOL OnInitDialog() override;
  void OnPaint() override;

  void RenewSnapshot() override;
  HRESULT CancelChanges() override;
  HRESULT RestoreDefaults() override;

  const CaptureWndBasicSettings& Snapshot() const { return m_snapshot; }

  // Folder choice (control 1024 for photos, 1055 for videos).
  void ChooseFolder(bool video);

 private:
  void SelectFolder(CComboBox& list, const std::wstring& folder, bool onlyEntry);
  void ShowAudioCheck();

  const LanguageReader* m_pReader;
  ICaptureToolBar* m_pToolBar = nullptr;
  CaptureWndBasicSettings m_snapshot;
  CComboBox m_photoFolder, m_videoFolder, m_format, m_quality;
};

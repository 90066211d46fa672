// CDeepTProPage: the first page of the effect sheet (capable processors
// only). Three radio buttons switch the contrast enhancement on, off, or to
// its demonstration (left half only; the Demo button stays hidden, so that
// mode is reached only through the stored setting). Each click goes to the
// effect manager and is saved at once. User-interface thread only.
#pragma once

#include <memory>

#include "res/resource_ids.h"
#include "settings/sheet_page.h"
#include "ui/propsheet.h"

struct LanguageReader;
namespace Gdiplus {
class Image;
}

class CDeepTProPage : public CPropertyPage, public ISpecialSheetPage {
 public:
  static constexpr int kModeOff = 1;
  static constexpr int kModeOn = 2;
  static constexpr int kModeDemo = 3;

  explicit CDeepTProPage(const LanguageReader* reader);
  ~CDeepTProPage() override;

  BOOL OnInitDialog() override;
  void OnPaint() override;
  void OnDestroy() override;

  // Each click is saved at once: there is nothing to renew, cancel or reset.
  void RenewSnapshot() override {}
  HRESULT CancelChanges() override { return S_OK; }
  HRESULT RestoreDefaults() override { return S_OK; }

  int Mode() const { return m_nMode; }
  bool HasIllustration() const { return m_pIllustration != nullptr; }

 private:
  void OnModeClicked(int mode);

  std::unique_ptr<Gdiplus::Image> m_pIllustration;
  int m_nMode = kModeOn;
  const LanguageReader* m_pReader;
};

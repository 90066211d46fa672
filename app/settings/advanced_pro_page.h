// CAdvancedProPage: page 1 of the camera settings sheet. Digital zoom
// (percentage slider and zoom window), horizontal and vertical flip, and the
// camera controls night mode, back-light compensation, focus mode and
// power-line frequency. Every change takes effect at once (effect manager or
// camera) and goes into the current copy of the filter advanced group with
// its changed flag; Cancel returns picture and group to the snapshot taken
// at initialisation or at the last Apply. User-interface thread only.
#pragma once

#include "config/settings.h"
#include "controls/pic_static.h"
#include "controls/zoom_preview.h"
#include "res/resource_ids.h"
#include "settings/sheet_page.h"
#include "ui/propsheet.h"

struct LanguageReader;

class CAdvancedProPage : public CPropertyPage, public ISpecialSheetPage {
 public:
  // FocusMode as stored (the radios' screen order is Normal, Auto, Macro).
  static constexpr int kFocusNormal = 0;
  static constexpr int kFocusMacro = 1;
  static constexpr int kFocusAuto = 2;

  explicit CAdvancedProPage(const LanguageReader* reader);
  ~CAdvancedProPage() override;

  BOOL OnInitDialog() override;
  void OnPaint() override;

  void RenewSnapshot() override;
  HRESULT CancelChanges() override;
  HRESULT RestoreDefaults() override;

  const FilterAdvancedSettings& Snapshot() const { return m_snapshot; }
  CZoomPreview& ZoomWindow() { return m_zoom; }

 private:
  void OnZoomSlider();
  void OnFlip(bool horizontal);
  void OnNightMode();
  void OnBackLight();
  void OnFocus();
  void OnPowerLine();
  // Puts the values of `s` on the camera and the effect manager (Default
  // and Cancel); failures are not reported.
  void SendAll(const FilterAdvancedSettings& s);
  void ShowFlips(const FilterAdvancedSettings& s);
  void ShowZoom(const FilterAdvancedSettings& s);
  void ShowPowerLine(const FilterAdvancedSettings& s);
  void ShowFocus(const FilterAdvancedSettings& s);
  void ShowCameraChecks(const FilterAdvancedSettings& s);

  const LanguageReader* m_pReader;
  FilterAdvancedSettings m_snapshot;
  CSliderCtrl m_zoomSlider;
  CZoomPreview m_zoom;
  CMyPicStatic m_flipPictures[2];
};

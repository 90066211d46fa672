// CGeneralProPage: the scene and tuning page, page 0 of the camera settings
// sheet. A list of eleven scenes plus a user-defined entry, and six sliders
// bound to the camera's own ranges of brightness, contrast, hue, saturation,
// sharpness and gamma. Every change goes to the camera at once and into the
// current copy of the filter basic settings group; Cancel returns camera and
// group to the snapshot taken at initialisation or at the last Apply.
// User-interface thread only.
#pragma once

#include <array>

#include "controls/custom_slider.h"
#include "res/resource_ids.h"
#include "settings/sheet_page.h"
#include "ui/propsheet.h"

struct LanguageReader;

class CGeneralProPage : public CPropertyPage, public ISpecialSheetPage {
 public:
  static constexpr int kUserDefinedScene = 11;

  explicit CGeneralProPage(const LanguageReader* reader);
  ~CGeneralProPage() override;

  BOOL OnInitDialog() override;
  void OnPaint() override;

  void RenewSnapshot() override;
  HRESULT CancelChanges() override;
  HRESULT RestoreDefaults() override;

  // The nine ints of the group as they were at initialisation or last Apply:
  // scene changed flag, scene, tuning changed flag, then the six values.
  const std::array<int, 9>& Snapshot() const { return m_snapshot; }
  // What each slider shows, in column order.
  const std::array<int, 6>& SliderValues() const { return m_values; }

 private:
  void ShowValues(const std::array<int, 6>& values);
  void OnSceneChanged();
  void OnSliderMoved(HWND slider);
  std::array<int, 6> ValuesOfScene(int scene, const std::array<int, 9>& group) const;

  const LanguageReader* m_pReader;
  bool m_hasManager = false;
  std::array<int, 9> m_snapshot{};
  std::array<int, 6> m_values{};
  std::array<CCustomSliderCtrl, 6> m_sliders;
  CComboBox m_scenes;
};

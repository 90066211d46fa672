// CGeneralSetPage: the device page of the capture window's settings sheet
// (template 145: camera and microphone lists, volume meter and slider). It
// has no behaviour of its own and is not reachable through the sheet's tab
// buttons in mode 0.
#pragma once

#include "res/resource_ids.h"
#include "ui/propsheet.h"

class CGeneralSetPage : public CPropertyPage {
 public:
  CGeneralSetPage() : CPropertyPage(res::IDD_GENERAL_SET_PAGE) {}
  ~CGeneralSetPage() override {
    if (GetSafeHwnd()) DestroyWindow();
  }
};

// The interface and class ids of the small in-process server the COM tests
// load (test_server.cpp).
#pragma once

#include "com/com.h"

class ITestValue : public IUnknown {
 public:
  using Base = IUnknown;
  static constexpr IID kIid = {0x5D1B2C40, 0x7E11, 0x4A0B, {0x9C, 0x3A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01}};
  virtual int Value() = 0;

 protected:
  ~ITestValue() = default;
};

// Objects answer Value() == 42.
inline constexpr CLSID CLSID_TestValue = {0x5D1B2C40, 0x7E11, 0x4A0B, {0x9C, 0x3A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02}};
// Another class id the server does not serve.
inline constexpr CLSID CLSID_TestOther = {0x5D1B2C40, 0x7E11, 0x4A0B, {0x9C, 0x3A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x03}};

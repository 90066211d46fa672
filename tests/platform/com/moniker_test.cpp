// Device monikers, their property bags and moniker enumerators.
#include <gtest/gtest.h>

#include "com/moniker.h"

namespace {

// Display names start with "@device:test:". FriendlyName is stored as a string and WaveInID as
// LONG 3. With binds, BindToObject calls the function, which counts the call and returns a new
// memory stream queried for riid. Without it, no function is set and BindToObject gives E_NOTIMPL.
IMoniker* MakeMoniker(const std::wstring& name, int* binds = nullptr) {
  com::MonikerDescription d;
  d.displayName = L"@device:test:" + name;
  d.properties = {{L"FriendlyName", name}, {L"WaveInID", LONG{3}}};
  if (binds) {
    d.bind = [binds](REFIID riid, void** ppv) {
      ++*binds;
      IStream* s = SHCreateMemStream(nullptr, 0);
      HRESULT hr = s->QueryInterface(riid, ppv);
      s->Release();
      return hr;
    };
  }
  IMoniker* m = nullptr;
  // EXPECT and not ASSERT, since the helper returns a value; on failure the caller gets null.
  EXPECT_EQ(S_OK, com::CreateDeviceMoniker(std::move(d), &m));
  return m;
}

TEST(DeviceMoniker, PropertyBagReadsTheDevicesProperties) {
  IMoniker* m = MakeMoniker(L"Virtual Camera");
  IPropertyBag* bag = nullptr;
  ASSERT_EQ(S_OK, m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));

  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(S_OK, bag->Read(L"FriendlyName", &v, nullptr));
  ASSERT_EQ(VT_BSTR, v.vt);
  EXPECT_STREQ(L"Virtual Camera", v.bstrVal);
  // "Virtual Camera" is 14 characters.
  EXPECT_EQ(14u, SysStringLen(v.bstrVal));
  VariantClear(&v);

  struct ReadCase {
    const wchar_t* name;
    VARTYPE asked;
    HRESULT expected;
    VARTYPE got;
  };
  // The vt set before Read asks for a type, and VT_EMPTY asks for the stored one. LONG 3 converts
  // to VT_UI4 but not to VT_BSTR, and a string does not convert to VT_I4. A mismatch leaves the
  // asked vt in place, and an unknown or differently cased name gives E_INVALIDARG.
  const ReadCase cases[] = {
      {L"WaveInID", VT_EMPTY, S_OK, VT_I4},
      {L"WaveInID", VT_UI4, S_OK, VT_UI4},
      {L"WaveInID", VT_BSTR, DISP_E_TYPEMISMATCH, VT_BSTR},
      {L"FriendlyName", VT_I4, DISP_E_TYPEMISMATCH, VT_I4},
      {L"DevicePath", VT_EMPTY, E_INVALIDARG, VT_EMPTY},
      {L"friendlyname", VT_EMPTY, E_INVALIDARG, VT_EMPTY},  // names are exact
  };
  for (const ReadCase& c : cases) {
    VariantInit(&v);
    v.vt = c.asked;
    EXPECT_EQ(c.expected, bag->Read(c.name, &v, nullptr)) << c.name;
    EXPECT_EQ(c.got, v.vt) << c.name;
    if (c.expected == S_OK) {
      // Only WaveInID cases succeed, and 3 reads the same through lVal as VT_I4 or VT_UI4.
      EXPECT_EQ(3, v.lVal) << c.name;
    }
    // A failed VT_BSTR read leaves vt at VT_BSTR with no string set by the bag, so it is not
    // cleared.
    if (v.vt != VT_BSTR) VariantClear(&v);
  }

  // A write shows in that bag only; each bind gives a fresh copy.
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = 9;
  EXPECT_EQ(S_OK, bag->Write(L"WaveInID", &v));
  VariantInit(&v);
  ASSERT_EQ(S_OK, bag->Read(L"WaveInID", &v, nullptr));
  EXPECT_EQ(9, v.lVal);
  bag->Release();
  // A new bind starts from the description again, so the earlier write of 9 is gone and 3 is back.
  ASSERT_EQ(S_OK, m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
  VariantInit(&v);
  ASSERT_EQ(S_OK, bag->Read(L"WaveInID", &v, nullptr));
  EXPECT_EQ(3, v.lVal);
  bag->Release();

  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, m->BindToStorage(nullptr, nullptr, IID_IStream, &p));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(E_NOTIMPL, m->BindToObject(nullptr, nullptr, IID_IUnknown, &p));

  LPOLESTR name = nullptr;
  // The name is task memory and is freed with CoTaskMemFree.
  ASSERT_EQ(S_OK, m->GetDisplayName(nullptr, nullptr, &name));
  EXPECT_STREQ(L"@device:test:Virtual Camera", name);
  CoTaskMemFree(name);
  m->Release();
}

TEST(DeviceMoniker, BindToObjectCreatesThroughTheEnumeratorsFunction) {
  int binds = 0;
  IMoniker* m = MakeMoniker(L"Cam", &binds);
  IStream* s = nullptr;
  ASSERT_EQ(S_OK, m->BindToObject(nullptr, nullptr, IID_IStream, reinterpret_cast<void**>(&s)));
  EXPECT_EQ(1, binds);
  s->Release();
  m->Release();
}

TEST(EnumMoniker, HandsOutEachMonikerOnceWithAReference) {
  // Each MakeMoniker hands back one reference, and the enumerator takes its own.
  std::vector<IMoniker*> list = {MakeMoniker(L"A"), MakeMoniker(L"B"), MakeMoniker(L"C")};
  IEnumMoniker* e = nullptr;
  ASSERT_EQ(S_OK, com::CreateEnumMoniker(list, &e));
  for (IMoniker* m : list) m->Release();  // the enumerator holds its own

  IMoniker* got[4] = {};
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, e->Next(1, got, &fetched));
  EXPECT_EQ(1u, fetched);
  IEnumMoniker* clone = nullptr;
  // The clone copies the position, 1, after the first Next.
  ASSERT_EQ(S_OK, e->Clone(&clone));
  // Asked for four with two left: got[1] and got[2] are filled, and the result is S_FALSE.
  EXPECT_EQ(S_FALSE, e->Next(4, got + 1, &fetched));  // only two left
  EXPECT_EQ(2u, fetched);
  EXPECT_EQ(S_FALSE, e->Next(1, got + 3, nullptr));
  // A null fetched pointer is accepted only when one item is asked for.
  EXPECT_EQ(E_POINTER, e->Next(2, got, nullptr));

  LPOLESTR name = nullptr;
  got[2]->GetDisplayName(nullptr, nullptr, &name);
  EXPECT_STREQ(L"@device:test:C", name);
  CoTaskMemFree(name);
  // Every moniker handed out carries a reference of its own.
  for (int i = 0; i < 3; ++i) got[i]->Release();

  // The clone continues from where the original stood when cloned.
  IMoniker* next = nullptr;
  ASSERT_EQ(S_OK, clone->Next(1, &next, nullptr));
  next->GetDisplayName(nullptr, nullptr, &name);
  EXPECT_STREQ(L"@device:test:B", name);
  CoTaskMemFree(name);
  next->Release();
  // The clone stands at 2 after its Next, so skipping 5 passes the end. After Reset, skipping 3
  // lands exactly at the end and Next finds nothing.
  EXPECT_EQ(S_FALSE, clone->Skip(5));
  EXPECT_EQ(S_OK, clone->Reset());
  EXPECT_EQ(S_OK, clone->Skip(3));
  EXPECT_EQ(S_FALSE, clone->Next(1, &next, nullptr));
  clone->Release();
  e->Release();
}

}  // namespace

// Creating objects of a registered server on several threads while another
// thread keeps asking to unload unused libraries: a library is never
// unloaded under a call into it or under a live object.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "com/classes_root.h"
#include "com/com.h"
#include "test_server.h"
#include "win32/text.h"

namespace {

TEST(ComStress, CreationAndUnloadingRace) {
  ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  ASSERT_EQ(ERROR_SUCCESS, com::ClassesRootSetString(com::ClsidKeyPath(CLSID_TestValue) + L"\\InprocServer32",
                                                     nullptr, win32::FromUtf8(COM_TEST_SERVER)));
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread unloader([&] {
    while (!stop.load()) CoFreeUnusedLibraries();
  });
  std::vector<std::thread> creators;
  for (int t = 0; t < 3; ++t) {
    creators.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 50; ++i) {
        ITestValue* v = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_TestValue, nullptr, CLSCTX_INPROC_SERVER, ITestValue::kIid,
                                      reinterpret_cast<void**>(&v));
        if (FAILED(hr) || v->Value() != 42) {
          failures++;
        }
        if (v) v->Release();
      }
      CoUninitialize();
    });
  }
  for (auto& t : creators) t.join();
  stop = true;
  unloader.join();
  EXPECT_EQ(0, failures.load());
  CoUninitialize();
  EXPECT_EQ(0u, com::LoadedServerCount());
}

}  // namespace

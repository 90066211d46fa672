// Initialisation, built-in classes and registered in-process servers.
#include <gtest/gtest.h>

#include <thread>

#include "com/classes_root.h"
#include "com/com.h"
#include "com/object.h"
#include "support/test_home.h"
#include "test_server.h"
#include "win32/text.h"

namespace {

using zorcam::testing::TestHome;
using zorcam::testing::WriteFile;

// Key whose default value names the library that serves CLSID_TestValue; RegisterServerPath writes
// it and CoCreateInstance reads it back.
const std::wstring kServerKey = com::ClsidKeyPath(CLSID_TestValue) + L"\\InprocServer32";

// Writes the default value (null value name) of kServerKey in the given scope, the machine's by
// default. ASSERT_EQ in a void helper only leaves the helper, so a failed write shows up as a
// failure here and the calling test goes on.
void RegisterServerPath(const std::string& path, com::ClassesScope scope = com::ClassesScope::kMachine) {
  ASSERT_EQ(ERROR_SUCCESS, com::ClassesRootSetString(kServerKey, nullptr, win32::FromUtf8(path), scope));
}

// Runs `body` on a new thread and waits for it.
template <class F>
void OnOtherThread(F body) {
  // The body runs on a thread that has never initialised, so the state of the test's own thread
  // cannot affect it.
  std::thread t(body);
  t.join();
}

// The count is kept per thread. The first call gives S_OK and a repeat of the same model gives
// S_FALSE and counts again. A different model gives RPC_E_CHANGED_MODE, and a non-null reserved
// pointer gives E_INVALIDARG; neither of these refused calls adds to the count.
TEST(ComInitialise, CountsPerThreadAndRefusesAnotherModel) {
  OnOtherThread([] {
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
    EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    EXPECT_EQ(E_INVALIDARG, CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED));
    CoUninitialize();
    // Two uninitialisations balance the S_OK and S_FALSE calls; the two refused calls needed none.
    CoUninitialize();
    // Fully uninitialised: another model is accepted now.
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
    CoUninitialize();  // one too many: nothing happens
  });
}

// The built-in factory answers with a memory stream queried for riid. Once the runtime lets a call
// reach it, creation succeeds, so the test only varies which threads are initialised.
TEST(ComInitialise, CreationNeedsSomeInitialisedThread) {
  com::RegisterBuiltinClass(CLSID_TestOther, [](IUnknown*, REFIID riid, void** ppv) {
    IStream* stream = SHCreateMemStream(nullptr, 0);
    HRESULT hr = stream->QueryInterface(riid, ppv);
    stream->Release();
    return hr;
  });
  auto create = [] {
    // Non-null sentinel: a failing call has to set it to null, or the Release below would run on
    // it.
    IUnknown* unknown = reinterpret_cast<IUnknown*>(1);
    HRESULT hr = CoCreateInstance(CLSID_TestOther, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
    if (unknown) unknown->Release();
    return hr;
  };
  HRESULT hr = S_OK;
  // No thread has initialised at this point, so the runtime refuses before reaching the factory.
  OnOtherThread([&] { hr = create(); });
  EXPECT_EQ(CO_E_NOTINITIALIZED, hr);

  // A thread that ended without uninitialising does not count any more.
  OnOtherThread([] { EXPECT_EQ(S_OK, CoInitialize(nullptr)); });
  OnOtherThread([&] { hr = create(); });
  EXPECT_EQ(CO_E_NOTINITIALIZED, hr);

  // Once any thread has initialised, others may create objects too.
  ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  OnOtherThread([&] { hr = create(); });
  EXPECT_EQ(S_OK, hr);
  // Leaves no initialised thread and no built-in class behind for later tests.
  CoUninitialize();
  com::UnregisterBuiltinClass(CLSID_TestOther);
}

// The fixture initialises the test thread as a single-threaded apartment. After the test it checks
// that uninitialising left no server library loaded.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  void TearDown() override {
    CoUninitialize();
    // Every test releases what it created, so the last uninitialisation
    // unloads every server library.
    EXPECT_EQ(0u, com::LoadedServerCount());
  }

  // Asks for ITestValue with no outer object. The context defaults to in-process, and failure
  // cases pass CLSCTX_ALL or CLSCTX_LOCAL_SERVER instead.
  HRESULT Create(REFCLSID clsid, ITestValue** out, DWORD context = CLSCTX_INPROC_SERVER) {
    *out = reinterpret_cast<ITestValue*>(1);  // must be cleared on failure
    return CoCreateInstance(clsid, nullptr, context, ITestValue::kIid, reinterpret_cast<void**>(out));
  }
};

// Keeps *live equal to the number of Counted objects alive, so a test can see when the last
// reference went. Value 7 tells it apart from the server's 42.
class Counted final : public com::Implements<ITestValue> {
 public:
  explicit Counted(int* live) : live_(live) { ++*live_; }
  ~Counted() override { --*live_; }
  int Value() override { return 7; }

 private:
  // Points at a counter owned by the test, which must outlive every Counted.
  int* live_;
};

// An object offering two interfaces answers both, with one identity.
class TwoFaced final : public com::Implements<ITestValue, IClassFactory> {
 public:
  int Value() override { return 2; }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// The IUnknown obtained through either interface must be the same pointer, and all five references
// share one count.
TEST(ComObject, SeveralInterfacesShareOneIdentityAndCount) {
  auto* object = new TwoFaced;
  ITestValue* value = nullptr;
  IClassFactory* factory = nullptr;
  IUnknown* fromValue = nullptr;
  IUnknown* fromFactory = nullptr;
  ASSERT_EQ(S_OK, object->QueryInterface(ITestValue::kIid, reinterpret_cast<void**>(&value)));
  ASSERT_EQ(S_OK, value->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  ASSERT_EQ(S_OK, value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromValue)));
  ASSERT_EQ(S_OK, factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromFactory)));
  EXPECT_EQ(fromValue, fromFactory);
  EXPECT_EQ(2, value->Value());
  // Reached through the IClassFactory face of the same object.
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  // Sentinel: a refused query must reset the out pointer to null.
  IStream* none = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(IID_IStream, reinterpret_cast<void**>(&none)));
  EXPECT_EQ(nullptr, none);
  // Five references now: the creator's and four from the queries.
  EXPECT_EQ(4u, fromFactory->Release());
  fromValue->Release();
  factory->Release();
  value->Release();
  // The fifth Release returns 0 and destroys the object, so object must not be used after it.
  EXPECT_EQ(0u, object->Release());
}

// The factory queries the new Counted and drops its own creation reference, so the caller ends up
// holding the only one and live is 1.
TEST_F(ComTest, BuiltinClassIsCreatedQueriedAndReleased) {
  int live = 0;
  com::RegisterBuiltinClass(CLSID_TestOther, [&live](IUnknown*, REFIID riid, void** ppv) {
    auto* object = new Counted(&live);
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  });
  ITestValue* value = nullptr;
  ASSERT_EQ(S_OK, Create(CLSID_TestOther, &value));
  EXPECT_EQ(7, value->Value());
  EXPECT_EQ(1, live);

  // Identity: IUnknown from any interface is the same pointer.
  IUnknown* a = nullptr;
  ASSERT_EQ(S_OK, value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)));
  IStream* wrong = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(E_NOINTERFACE, value->QueryInterface(IID_IStream, reinterpret_cast<void**>(&wrong)));
  EXPECT_EQ(nullptr, wrong);
  // A null out pointer gives E_POINTER.
  EXPECT_EQ(E_POINTER, value->QueryInterface(IID_IUnknown, nullptr));
  a->Release();
  // Returns 0 only because a was released just before; live then drops to 0.
  EXPECT_EQ(0u, value->Release());
  EXPECT_EQ(0, live);

  // Aggregation must ask for IUnknown.
  IUnknown* outer = reinterpret_cast<IUnknown*>(&live);
  void* p = nullptr;
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_TestOther, outer, CLSCTX_ALL, ITestValue::kIid, &p));
  EXPECT_EQ(nullptr, p);

  EXPECT_TRUE(com::UnregisterBuiltinClass(CLSID_TestOther));
  // The second unregister finds nothing and returns false; creation then reports
  // REGDB_E_CLASSNOTREG and clears the sentinel.
  EXPECT_FALSE(com::UnregisterBuiltinClass(CLSID_TestOther));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, Create(CLSID_TestOther, &value));
  EXPECT_EQ(nullptr, value);
}

// The library is unloaded only when its DllCanUnloadNow reports no live object, factory or lock.
TEST_F(ComTest, RegisteredServerIsLoadedAndUnloadedWhenItAllows) {
  RegisterServerPath(COM_TEST_SERVER);
  ITestValue* value = nullptr;
  ASSERT_EQ(S_OK, Create(CLSID_TestValue, &value));
  EXPECT_EQ(42, value->Value());
  EXPECT_EQ(1u, com::LoadedServerCount());

  // A second object comes from the same loaded library.
  ITestValue* second = nullptr;
  ASSERT_EQ(S_OK, Create(CLSID_TestValue, &second));
  EXPECT_EQ(1u, com::LoadedServerCount());
  second->Release();

  // Objects alive: the library says no and stays.
  CoFreeUnusedLibraries();
  EXPECT_EQ(1u, com::LoadedServerCount());
  value->Release();

  // A server lock keeps it too.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestValue, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  factory->LockServer(TRUE);
  // The server counts its factory among its live objects, so once the factory is released only the
  // lock keeps the library.
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(1u, com::LoadedServerCount());
  // A second class object is enough to unlock, because the server keeps one lock count for the
  // whole library, not one per factory.
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_TestValue, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  factory->LockServer(FALSE);
  factory->Release();

  CoFreeUnusedLibraries();
  // No object, factory or lock is left, so DllCanUnloadNow says yes and the library goes.
  EXPECT_EQ(0u, com::LoadedServerCount());
}

TEST_F(ComTest, LastUninitialisationUnloadsUnusedLibraries) {
  RegisterServerPath(COM_TEST_SERVER);
  ITestValue* value = nullptr;
  ASSERT_EQ(S_OK, Create(CLSID_TestValue, &value));
  value->Release();
  // Releasing the last object does not unload the library by itself; the count stays at 1.
  EXPECT_EQ(1u, com::LoadedServerCount());
  // TearDown's CoUninitialize is the last one and checks the count.
}

// The user-scope entry is looked up before the machine's. Its missing library gives
// CO_E_DLLNOTFOUND even though the machine names a working server, and deleting the user key
// brings the machine entry back.
TEST_F(ComTest, UserRegistrationHidesTheMachines) {
  RegisterServerPath(COM_TEST_SERVER);
  RegisterServerPath((TestHome() / "missing.so").string(), com::ClassesScope::kUser);
  ITestValue* value = nullptr;
  EXPECT_EQ(CO_E_DLLNOTFOUND, Create(CLSID_TestValue, &value));
  ASSERT_EQ(ERROR_SUCCESS, com::ClassesRootDeleteKey(com::ClsidKeyPath(CLSID_TestValue), com::ClassesScope::kUser));
  ASSERT_EQ(S_OK, Create(CLSID_TestValue, &value));
  value->Release();
}

struct FailureCase {
  // Becomes the test's name suffix through the lambda given at instantiation.
  const char* name;
  // What to register as the server's path; null: nothing registered.
  const char* path;
  CLSID clsid;
  DWORD context;
  HRESULT expected;
};

// Each case runs on an initialised thread, and TearDown checks that a failed load left no library
// loaded.
class ComFailureTest : public ComTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ComFailureTest, FailsWithAClearCode) {
  const FailureCase& c = GetParam();
  // Recognised words are replaced by real paths below; any other string, including "" and the
  // no-exports library, is registered as it is.
  std::string path = c.path ? c.path : "";
  if (path == "text-file") {
    path = (TestHome() / "not-a-library.so").string();
    WriteFile(path, "this is no shared library\n");
  } else if (path == "missing") {
    path = (TestHome() / "gone" / "libgone.so").string();
  } else if (path == "bare-name") {
    // A name with no folder, which the loader has to look for itself and does not find.
    path = "libzorcam-no-such-server.so";
  } else if (path == "truncated") {
    // An interrupted copy: the loader would fault on the missing part.
    std::string bytes = zorcam::testing::ReadFile(COM_TEST_SERVER);
    path = (TestHome() / "libtruncated.so").string();
    // Keeps only the first 4096 bytes of the real server.
    WriteFile(path, bytes.substr(0, 4096));
  } else if (path == "corrupt-hive") {
    // Registers nothing and instead makes the machine registry file unreadable, so the lookup
    // fails with REGDB_E_READREGDB.
    path.clear();
    WriteFile(TestHome() / "machine" / "registry.reg", "[unterminated\n");
  }
  // A null path registers nothing (NotRegistered). The corrupt-hive case must not write to the
  // broken hive.
  if (c.path != nullptr && std::string(c.path) != "corrupt-hive") RegisterServerPath(path);
  ITestValue* value = nullptr;
  EXPECT_EQ(c.expected, Create(c.clsid, &value, c.context));
  EXPECT_EQ(nullptr, value);
}

// OnlyLocalServers has just an InprocServer32 entry, so asking for a local server finds no class.
INSTANTIATE_TEST_SUITE_P(
    Registrations, ComFailureTest,
    ::testing::Values(
        FailureCase{"NotRegistered", nullptr, CLSID_TestValue, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        FailureCase{"EmptyPath", "", CLSID_TestValue, CLSCTX_ALL, CO_E_DLLNOTFOUND},
        FailureCase{"MissingFile", "missing", CLSID_TestValue, CLSCTX_ALL, CO_E_DLLNOTFOUND},
        FailureCase{"BareNameNotFound", "bare-name", CLSID_TestValue, CLSCTX_ALL, CO_E_DLLNOTFOUND},
        FailureCase{"NotALibrary", "text-file", CLSID_TestValue, CLSCTX_ALL, CO_E_ERRORINDLL},
        FailureCase{"TruncatedLibrary", "truncated", CLSID_TestValue, CLSCTX_ALL, CO_E_ERRORINDLL},
        FailureCase{"NoExports", COM_TEST_NO_EXPORTS, CLSID_TestValue, CLSCTX_ALL, CO_E_ERRORINDLL},
        FailureCase{"OnlyLocalServers", COM_TEST_SERVER, CLSID_TestValue, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
        FailureCase{"CorruptHive", "corrupt-hive", CLSID_TestValue, CLSCTX_ALL, REGDB_E_READREGDB}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The library loads, and DllGetClassObject itself answers CLASS_E_CLASSNOTAVAILABLE.
TEST_F(ComTest, ServerAnswersForAClassItDoesNotServe) {
  // Registered under another class id, the library itself refuses.
  ASSERT_EQ(ERROR_SUCCESS, com::ClassesRootSetString(com::ClsidKeyPath(CLSID_TestOther) + L"\\InprocServer32",
                                                     nullptr, win32::FromUtf8(COM_TEST_SERVER)));
  ITestValue* value = nullptr;
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, Create(CLSID_TestOther, &value));
  EXPECT_EQ(nullptr, value);
  // The refused lookup created nothing, so the library loaded for it can go at once.
  CoFreeUnusedLibraries();
}

}  // namespace

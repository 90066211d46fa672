// libstampix.so as programs meet it: registration, unregistration and
// re-registration (directly and through zorcam-regsvr), creation by class
// id, and clear failures for an unregistered or broken library.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "com/classes_root.h"
#include "com/com.h"
#include "com/server_registration.h"
#include "dshow/interfaces.h"
#include "stampfilter/stampix_ids.h"
#include "support/test_home.h"
#include "win32/config/hive_file.h"
#include "win32/text.h"

namespace {

namespace fs = std::filesystem;
using zorcam::testing::ReadFile;
using zorcam::testing::TestHome;
using zorcam::testing::WriteFile;

// Path of the Stampix class key under the classes root; tests append "\InprocServer32" to it to
// reach the server path and its threading model.
const std::wstring kClassKey = com::ClsidKeyPath(CLSID_Stampix);
// Path of the Stampix entry in the legacy filter category's Instance subkey, named by the
// formatted class id; FilterRegistered tests whether this key exists.
const std::wstring kFilterKey = com::ClsidKeyPath(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" +
                                win32::FormatGuid(CLSID_Stampix);

// Returns the string value, or on failure the status number in angle brackets (a status of 5 gives
// "<5>"), so a failed EXPECT_EQ shows the registry error instead of an empty string.
std::wstring Query(const std::wstring& key, LPCWSTR name) {
  std::wstring value;
  LSTATUS status = com::ClassesRootQueryString(key, name, &value);
  return status == ERROR_SUCCESS ? value : L"<" + std::to_wstring(status) + L">";
}

// True only when the class key opens for reading; the handle is closed at once, so only the key's
// existence is tested, not its values.
bool Registered() {
  HKEY key = nullptr;
  if (com::ClassesRootOpenKey(kClassKey, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Same check as Registered, for the filter-category entry, which unregistration must remove as
// well.
bool FilterRegistered() {
  HKEY key = nullptr;
  if (com::ClassesRootOpenKey(kFilterKey, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Runs zorcam-regsvr with the arguments; its exit status (the test's
// environment, and so its machine hive, is inherited).
int RunTool(const std::string& args, std::string* output = nullptr) {
  // The output file sits in the test home and is overwritten on each run; the command merges
  // stdout and stderr into it, and the file is then read back.
  fs::path out = TestHome() / "tool-output.txt";
  // The tool path and the output path are double-quoted so spaces survive the shell, but `args`
  // goes in as given, so callers quote library paths themselves.
  std::string command = std::string("\"") + ZORCAM_REGSVR + "\" " + args + " >\"" + out.string() + "\" 2>&1";
  int status = std::system(command.c_str());
  if (output) *output = ReadFile(out);
  // A child ended by a signal, or a failed system call, reports -1, which stays apart from the
  // tool exit codes (0, 2, 3, 4) checked below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test runs in an apartment-threaded COM context. TearDown checks after CoUninitialize that
// no server library is still loaded, so a test that leaks any filter or pin reference fails there.
class StampixModule : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
  void TearDown() override {
    CoUninitialize();
    EXPECT_EQ(0u, com::LoadedServerCount()) << "the library must unload once its objects are gone";
  }
  // *filter is first set to a non-null dummy, so the later EXPECT_EQ(nullptr, filter) checks prove
  // that CoCreateInstance itself cleared the out pointer on failure.
  HRESULT Create(IBaseFilter** filter) {
    *filter = reinterpret_cast<IBaseFilter*>(1);
    return CoCreateInstance(CLSID_Stampix, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(filter));
  }
};

TEST_F(StampixModule, RegistrationWritesTheClassAndTheFilter) {
  // The second argument true registers and false unregisters, as the unregistration test shows.
  ASSERT_EQ(S_OK, com::RegisterServer(STAMPIX_PATH, true));
  EXPECT_EQ(L"Image Effects", Query(kClassKey, nullptr));
  // The stored server path is the canonical absolute path of the library, converted to UTF-16, so
  // it must equal fs::canonical(STAMPIX_PATH).
  EXPECT_EQ(win32::FromUtf8(fs::canonical(STAMPIX_PATH).string()), Query(kClassKey + L"\\InprocServer32", nullptr));
  EXPECT_EQ(L"Both", Query(kClassKey + L"\\InprocServer32", L"ThreadingModel"));
  EXPECT_EQ(L"NBStampix", Query(kFilterKey, L"FriendlyName"));
  EXPECT_EQ(win32::FormatGuid(CLSID_Stampix), Query(kFilterKey, L"CLSID"));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, com::ClassesRootOpenKey(kFilterKey, KEY_READ, &key));
  DWORD merit = 0;
  DWORD size = sizeof merit;
  // Merit is a DWORD value, and Query reads only strings, so it is read raw here.
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"Merit", nullptr, nullptr, reinterpret_cast<BYTE*>(&merit), &size));
  EXPECT_EQ(MERIT_DO_NOT_USE, merit);
  RegCloseKey(key);
  // The registration is the machine's (as a system-wide registration tool
  // makes it), not the user's.
  EXPECT_NE(std::string::npos, ReadFile(TestHome() / "machine" / "registry.reg").find("NBStampix"));
}

TEST_F(StampixModule, CreatedByClassIdWithItsPins) {
  ASSERT_EQ(S_OK, com::RegisterServer(STAMPIX_PATH, true));
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(S_OK, Create(&filter));
  // Creating the filter loads exactly one server library, and the library stays loaded for as long
  // as the filter is alive.
  EXPECT_EQ(1u, com::LoadedServerCount());
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
  EXPECT_EQ(CLSID_Stampix, clsid);
  // For each name, QueryPinInfo must report that same name, with an input direction for "Input"
  // and an output direction for "Output".
  for (LPCWSTR name : {L"Input", L"Output"}) {
    IPin* pin = nullptr;
    ASSERT_EQ(S_OK, filter->FindPin(name, &pin)) << win32::ToUtf8(name);
    PIN_INFO info{};
    ASSERT_EQ(S_OK, pin->QueryPinInfo(&info));
    EXPECT_STREQ(name, info.achName);
    EXPECT_EQ(std::wstring(name) == L"Input" ? PINDIR_INPUT : PINDIR_OUTPUT, info.dir);
    // QueryPinInfo returns a referenced pFilter; if it were not released, the library would stay
    // loaded and the unload checks below would fail.
    if (info.pFilter) info.pFilter->Release();
    pin->Release();
  }
  // Still loaded while the filter lives; unloaded after.
  CoFreeUnusedLibraries();
  EXPECT_EQ(1u, com::LoadedServerCount());
  filter->Release();
  CoFreeUnusedLibraries();
  EXPECT_EQ(0u, com::LoadedServerCount());
}

TEST_F(StampixModule, UnregisterAndRegisterAgain) {
  ASSERT_EQ(S_OK, com::RegisterServer(STAMPIX_PATH, true));
  ASSERT_EQ(S_OK, com::RegisterServer(STAMPIX_PATH, true));  // twice: still one registration
  EXPECT_TRUE(Registered());

  // Unregistering must remove both the class key and the filter-category entry.
  ASSERT_EQ(S_OK, com::RegisterServer(STAMPIX_PATH, false));
  EXPECT_FALSE(Registered());
  EXPECT_FALSE(FilterRegistered());
  IBaseFilter* filter = nullptr;
  // With no class key, creation fails with REGDB_E_CLASSNOTREG, and Create's dummy pointer is
  // replaced by null.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, Create(&filter));
  EXPECT_EQ(nullptr, filter);
  // Unregistering what is not registered is no error.
  EXPECT_EQ(S_OK, com::RegisterServer(STAMPIX_PATH, false));

  // Registering again restores the filter entry, and creation works again; the filter is released
  // before TearDown checks the loaded count.
  ASSERT_EQ(S_OK, com::RegisterServer(STAMPIX_PATH, true));
  EXPECT_TRUE(FilterRegistered());
  ASSERT_EQ(S_OK, Create(&filter));
  filter->Release();
}

TEST_F(StampixModule, BrokenOrMissingLibraryFailsWithAClearCode) {
  // A registration whose library was truncated, then one whose library is gone.
  fs::path copy = TestHome() / "lib" / "libstampix.so";
  // The 4096-byte prefix only counts as a truncated library if the real one is longer, which is
  // why the size is asserted first.
  std::string bytes = ReadFile(STAMPIX_PATH);
  ASSERT_GT(bytes.size(), 4096u);
  WriteFile(copy, bytes.substr(0, 4096));
  // Only the InprocServer32 path is written, bypassing RegisterServer, so the class resolves to
  // the truncated copy.
  ASSERT_EQ(ERROR_SUCCESS, com::ClassesRootSetString(kClassKey + L"\\InprocServer32", nullptr,
                                                     win32::FromUtf8(copy.string())));
  IBaseFilter* filter = nullptr;
  // A library that exists but cannot be loaded gives CO_E_ERRORINDLL.
  EXPECT_EQ(CO_E_ERRORINDLL, Create(&filter));
  EXPECT_EQ(nullptr, filter);
  fs::remove(copy);
  // Once the copy is removed, the same registration gives CO_E_DLLNOTFOUND, so a broken library
  // and a missing one are told apart.
  EXPECT_EQ(CO_E_DLLNOTFOUND, Create(&filter));
  EXPECT_EQ(nullptr, filter);

  // Registering a broken library says so too.
  WriteFile(copy, bytes.substr(0, 4096));
  std::string detail;
  // The optional third argument receives readable detail, and that detail must contain "cannot
  // load".
  EXPECT_EQ(CO_E_ERRORINDLL, com::RegisterServer(copy.string(), true, &detail));
  EXPECT_NE(std::string::npos, detail.find("cannot load"));
  EXPECT_EQ(CO_E_DLLNOTFOUND, com::RegisterServer((TestHome() / "nothing.so").string(), true));
}

// The tool's exit codes as these checks fix them: 0 for help or success, 2 for usage errors, 3 for
// a missing library, 4 for a library without the entry point.
TEST(StampixTool, RegistersUnregistersAndExplainsFailures) {
  std::string out;
  EXPECT_EQ(0, RunTool("--help", &out));
  EXPECT_NE(std::string::npos, out.find("Usage: zorcam-regsvr"));
  EXPECT_EQ(2, RunTool("", &out));
  EXPECT_NE(std::string::npos, out.find("no LIBRARY given"));
  EXPECT_EQ(2, RunTool("--bogus x.so", &out));

  EXPECT_EQ(0, RunTool(std::string("\"") + STAMPIX_PATH + "\"", &out));
  EXPECT_NE(std::string::npos, out.find("DllRegisterServer in")) << out;
  EXPECT_TRUE(Registered());
  // "/u" unregisters and "/s" silences output, so the combined output must be empty.
  EXPECT_EQ(0, RunTool(std::string("/u /s \"") + STAMPIX_PATH + "\"", &out));
  EXPECT_EQ("", out);
  EXPECT_FALSE(Registered());

  // The failure output must carry the failing HRESULT in hex.
  EXPECT_EQ(3, RunTool("\"" + (TestHome() / "missing.so").string() + "\"", &out));
  EXPECT_NE(std::string::npos, out.find("0x800401F8")) << out;
  EXPECT_EQ(4, RunTool(std::string("\"") + NO_ENTRY_LIBRARY + "\"", &out));
  EXPECT_NE(std::string::npos, out.find("entry point")) << out;
}

TEST(StampixBuild, BuildTreeHiveRegistersTheBuiltLibrary) {
  // The build registered libstampix.so in the hive that programs of the
  // build tree use: its server path is the built library.
  fs::path hive = fs::path(ZORCAM_PROGRAM_DIR) / "machine-config" / "registry.reg";
  std::string text = ReadFile(hive);
  ASSERT_FALSE(text.empty()) << hive;
  std::string error;
  // ParseHive returns null on failure and puts the reason in `error`.
  auto parsed = win32::reg::ParseHive(text, &error);
  ASSERT_TRUE(parsed) << error;
  // In the machine hive, the classes root sits under Software\Classes, so the class key path is
  // prefixed with it.
  auto* key = parsed->Find(L"Software\\Classes\\" + kClassKey + L"\\InprocServer32");
  ASSERT_NE(nullptr, key);
  // The empty value name selects the key's default value, which holds the server path.
  auto* value = key->Find(L"");
  ASSERT_NE(nullptr, value);
  // The value data is raw UTF-16LE bytes that include the terminator, so the decoded text is cut
  // at the first NUL.
  std::wstring path = win32::FromUtf16LE(std::string(value->data.begin(), value->data.end()));
  path.resize(path.find(L'\0'));
  EXPECT_EQ(fs::canonical(STAMPIX_PATH), fs::path(win32::ToUtf8(path)));
}

TEST(StampixBuild, ProgramUsesTheMachineHiveBesideIt) {
  // A program in a folder with "machine-config" beside it, run without
  // ZORCAM_MACHINE_CONFIG_DIR, reads its machine hive from that folder.
  fs::path bin = TestHome() / "tree" / "bin";
  fs::path hiveDir = bin / "machine-config";
  fs::create_directories(hiveDir);
  fs::copy_file(HIVE_PROBE, bin / "hive_probe");
  // The variable is saved so that it can be restored once the registration has gone to the tree's
  // hive.
  std::string own = std::getenv("ZORCAM_MACHINE_CONFIG_DIR");
  ::setenv("ZORCAM_MACHINE_CONFIG_DIR", hiveDir.c_str(), 1);
  // While the variable points at the tree's machine-config folder, registration is written there;
  // the variable is restored before any assertion, so a failure cannot leave it redirected.
  HRESULT hr = com::RegisterServer(STAMPIX_PATH, true);
  ::setenv("ZORCAM_MACHINE_CONFIG_DIR", own.c_str(), 1);
  ASSERT_EQ(S_OK, hr);
  EXPECT_FALSE(Registered()) << "the test's own machine hive is untouched";

  // The key path as the hive stores it, in UTF-8 for the command line and single-quoted because it
  // contains backslashes.
  const std::string key = "Software\\Classes\\" + win32::ToUtf8(kClassKey);
  // `env -u` removes the variable, so the probe has to find the machine-config folder beside
  // itself; the exit status is returned, or -1 when the probe did not exit normally.
  auto probe = [&](const fs::path& program) {
    int status = std::system(("env -u ZORCAM_MACHINE_CONFIG_DIR \"" + program.string() + "\" '" + key + "'").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(0, probe(bin / "hive_probe"));
  // With the variable set, it wins over the folder beside the program.
  int status = std::system(("\"" + (bin / "hive_probe").string() + "\" '" + key + "'").c_str());
  // With the variable inherited, the probe reads the test's own hive, where the class was never
  // registered, and exits 1.
  EXPECT_EQ(1, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

}  // namespace

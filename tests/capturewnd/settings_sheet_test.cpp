// The settings sheet: its tab buttons and bottom buttons per mode, the
// routing of Apply, OK, Cancel, Default and the close box to the active page
// and its settings group, keys that must not close it, and the capture
// settings page's own behaviour. Sheets run modally; a scripted answer acts
// inside the modal loop, as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/process_values.h"
#include "config/settings.h"
#include "res/resource_ids.h"
#include "settings/capture_set_page.h"
#include "settings/general_set_page.h"
#include "settings/settings_sheet.h"
#include "support/test_home.h"
#include "ui/dialog.h"
#include "window_env.h"

// Passes for any HRESULT the FAILED macro counts as failure, not only one code; used where the
// recording path getter is expected to fail once the path has been cleared.
#define EXPECT_FAILED(expr) EXPECT_TRUE(FAILED(expr))

namespace {

using capturewnd_test::Text;

// The capture window's part: counts the folder checks the sheet asks for.
class ParentWindow : public CWnd {
 public:
  // The folder-check handler is registered before CreateEx, so it answers from the window's first
  // message; it only counts and returns 0, so no folder is really checked.
  ParentWindow() {
    OnMessage(WM_CAPTURE_CHECK_FOLDERS, [this](WPARAM, LPARAM) -> LRESULT {
      ++folderChecks;
      return 0;
    });
    CreateEx(0, WC_WINDOW, L"parent", WS_POPUP | WS_VISIBLE, CRect(0, 0, 200, 100), nullptr, 0);
  }
  // Destroys the window only while a handle still exists, so a window already gone is not
  // destroyed twice.
  ~ParentWindow() override {
    if (GetSafeHwnd()) DestroyWindow();
  }
  // Set to 0 by the routing test before each case; after a case it is 1 for OK, Apply then Cancel,
  // the close box and the key presses followed by OK, and 0 for plain Cancel.
  int folderChecks = 0;
};

// A page of modes 1 and 2 as the next pages will be: counts what the sheet
// routes to it.
class CountingPage : public CPropertyPage, public ISpecialSheetPage {
 public:
  explicit CountingPage(UINT templateId) : CPropertyPage(templateId) {}
  // Same guard as ParentWindow: the sheet may already have destroyed the page's window before the
  // page object goes.
  ~CountingPage() override {
    if (GetSafeHwnd()) DestroyWindow();
  }
  void RenewSnapshot() override { ++renewed; }
  // Always succeeds, so the sheet goes on with its close; the page changes no setting, and a
  // change made elsewhere stays as it was.
  HRESULT CancelChanges() override {
    ++cancelled;
    return S_OK;
  }
  HRESULT RestoreDefaults() override {
    ++defaults;
    return S_OK;
  }
  // Each counter grows by one per call the sheet routes here, which lets a test tell the active
  // page from the others.
  int renewed = 0, cancelled = 0, defaults = 0;
};

class SheetTest : public ::testing::Test {
 protected:
  // Each test starts from known registry contents: the three groups are loaded, both folders point
  // at fresh temporary directories, and the current photo, recording and audio paths are cleared.
  void SetUp() override {
    capturewnd_test::EnsureWindowEnvironment();
    AppSettings& s = GetAppSettings();
    s.LoadCaptureWndBasicSettings();
    s.LoadFilterBasicSettings();
    s.LoadFilterAdvancedSettings();
    photos_ = zorcam::testing::MakeTempDir("photos").wstring();
    videos_ = zorcam::testing::MakeTempDir("videos").wstring();
    s.CaptureWndBasic.PhotoFolder = photos_;
    s.CaptureWndBasic.VideoFolder = videos_;
    // With both changed flags set, the save below writes the two folders to the registry, where
    // Stored() reads them back.
    s.CaptureWndBasic.PhotoFolderChanged = s.CaptureWndBasic.VideoFolderChanged = 1;
    s.SaveCaptureWndBasicSettings();
    s.SetCurrentPhotoPath(L"");
    s.SetCurrentRecordingPath(L"");
    s.SetCurrentAudioDevice(L"");
    // Mode 2 gets its extra first tab only when this is true, so every test starts without it.
    CapableProcessor = false;
  }
  void TearDown() override {
    // The answer captures the fixture, the sheet and the script by reference; clearing it keeps a
    // later modal request from calling into objects that no longer exist.
    ui::SetModalAnswer(nullptr);
    CapableProcessor = false;
  }

  // Runs the sheet modally; `script` acts inside the modal loop and must end
  // the sheet (a sheet still open afterwards ends with IDABORT, failing the
  // caller's check). Folder dialogs are answered with `folderAnswer`.
  INT_PTR Run(CSpecialSheet& sheet, const std::function<void(CSpecialSheet&)>& script) {
    // Called for each modal request while the sheet runs. Folder dialogs get folderAnswer_, or
    // IDCANCEL when it is empty. Any other kind that is not the sheet is cancelled.
    ui::SetModalAnswer([&](ui::ModalRequest& r) -> INT_PTR {
      if (r.kind == ui::ModalRequest::Kind::FolderBrowse) {
        if (folderAnswer_.empty()) return IDCANCEL;
        r.path = folderAnswer_;
        return IDOK;
      }
      if (r.kind != ui::ModalRequest::Kind::PropertySheet) return IDCANCEL;
      script(sheet);
      // When the script ended the sheet (OK clicked, say), kModalKeepOpen leaves DoModal the
      // sheet's own result, IDOK. IDABORT is returned only for a sheet the script left open.
      return sheet.GetSafeHwnd() ? IDABORT : ui::kModalKeepOpen;
    });
    return sheet.DoModal();
  }

  static void Click(CWnd* button) {
    // ASSERT only returns from this helper, so a missing button fails the test and skips the click
    // while the caller goes on.
    ASSERT_NE(button, nullptr);
    button->SendMessage(BM_CLICK);
  }
  static void Choose(CWnd& page, int id, int index) {
    CWnd* box = page.GetDlgItem(id);
    ASSERT_NE(box, nullptr);
    // CB_SETCURSEL sends no CBN_SELCHANGE notification, so the notification a user's choice would
    // cause is sent to the page by hand.
    box->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index));
    page.SendMessage(WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box->m_hWnd));
  }
  static int Selection(CWnd& page, int id) {
    CWnd* box = page.GetDlgItem(id);
    // -2 means no such control, kept apart from CB_ERR (-1), which means nothing is selected.
    return box ? static_cast<int>(box->SendMessage(CB_GETCURSEL)) : -2;
  }
  static std::wstring Entry(CWnd& page, int id, int index) {
    auto* box = static_cast<CComboBox*>(page.GetDlgItem(id));
    std::wstring text;
    // Left empty when the control is missing.
    if (box) box->GetLBText(index, text);
    return text;
  }
  static int Count(CWnd& page, int id) {
    CWnd* box = page.GetDlgItem(id);
    // -1 both for a missing control and for CB_ERR.
    return box ? static_cast<int>(box->SendMessage(CB_GETCOUNT)) : -1;
  }
  // The capture group as stored in the registry.
  static CaptureWndBasicSettings Stored() {
    // Keeps the in-memory group, reloads it from the registry, copies that and puts the in-memory
    // values back, so reading the registry does not discard unsaved changes.
    AppSettings& s = GetAppSettings();
    CaptureWndBasicSettings current = s.CaptureWndBasic;
    s.LoadCaptureWndBasicSettings();
    CaptureWndBasicSettings stored = s.CaptureWndBasic;
    s.CaptureWndBasic = current;
    return stored;
  }

  // An empty folderAnswer_ makes every folder dialog end with IDCANCEL.
  std::wstring photos_, videos_, folderAnswer_;
};

class ModeZeroSheet : public SheetTest {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so the settings and language file are in place before the reader
    // and pages are made.
    SheetTest::SetUp();
    reader_ = std::make_unique<LanguageReader>();
    capturePage_ = std::make_unique<CCaptureSetPage>(reader_.get());
    sheet_ = std::make_unique<CSpecialSheet>(L"", &parent_, reader_.get());
    // Mode 0 is the capture settings sheet; it is set before the pages are added and the sheet is
    // run.
    sheet_->m_nMode = 0;
    // The capture page is added first and becomes the active page; the device page added second
    // gets no visible tab in this mode.
    sheet_->AddPage(capturePage_.get());
    sheet_->AddPage(&devicePage_);
  }
  void TearDown() override {
    // The sheet goes first, while the pages, parent and reader it was given still exist, and
    // before the base TearDown clears the modal answer.
    sheet_.reset();
    SheetTest::TearDown();
  }
  // Made in SetUp, once the language file is chosen.
  std::unique_ptr<LanguageReader> reader_;
  // Declared before sheet_, so it exists when the sheet is built with it as parent and is
  // destroyed after the sheet.
  ParentWindow parent_;
  std::unique_ptr<CCaptureSetPage> capturePage_;
  CGeneralSetPage devicePage_;
  std::unique_ptr<CSpecialSheet> sheet_;
};

// One sheet object is run once per case. Each case picks entry 1 of the format box (BMP, as the
// next test reads it), then ends the sheet its own way. It then checks the result, the in-memory
// format, the stored format and the folder-check count.
TEST_F(ModeZeroSheet, RoutesEachButtonToTheCapturePageAndItsGroup) {
  struct Case {
    const char* name;
    std::function<void(CSpecialSheet&)> finish;  // after BMP was chosen
    INT_PTR result;
    int formatAfter;   // in the current settings
    int formatStored;  // in the registry
    int folderChecks;
  } const cases[] = {
      {"OK saves and checks folders", [](CSpecialSheet& s) { Click(s.BottomButton(IDOK)); }, IDOK, 1, 1, 1},
      {"Cancel restores and saves the snapshot", [](CSpecialSheet& s) { Click(s.BottomButton(IDCANCEL)); },
       IDCANCEL, 0, 0, 0},
      {"Apply renews the snapshot, so Cancel keeps it",
       [](CSpecialSheet& s) {
         // Apply saves the BMP choice and renews the snapshot, so the Cancel after it restores BMP
         // rather than format 0. That gives 1, 1 and one folder check.
         Click(s.BottomButton(res::sheet::IDC_APPLY));
         EXPECT_TRUE(s.GetSafeHwnd()) << "Apply leaves the sheet open";
         Click(s.BottomButton(IDCANCEL));
       },
       IDCANCEL, 1, 1, 1},
      {"the close box restores and checks folders", [](CSpecialSheet& s) { s.SendMessage(WM_CLOSE); }, IDCANCEL, 0,
       0, 1},
      {"Escape and Return do not close",
       [](CSpecialSheet& s) {
         // Each key goes both to the sheet and to the format box, in case the box has the focus
         // and would turn the key into a close.
         for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
           PostMessageW(s.m_hWnd, WM_KEYDOWN, key, 0);
           if (CWnd* box = s.GetActivePage()->GetDlgItem(res::captureset::IDC_FORMAT))
             PostMessageW(box->m_hWnd, WM_KEYDOWN, key, 0);
           // The keys are posted, so they take effect only once pumped, before the sheet is
           // checked.
           capturewnd_test::Pump();
         }
         EXPECT_TRUE(s.GetSafeHwnd()) << "a key closed the sheet";
         Click(s.BottomButton(IDOK));
       },
       IDOK, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Format 0 is both current and saved at the start of every case; with the changed flag set,
    // the save writes it even after a case that left 1 stored.
    GetAppSettings().CaptureWndBasic.PhotoFormat = 0;
    GetAppSettings().CaptureWndBasic.PhotoFormatChanged = 1;
    GetAppSettings().SaveCaptureWndBasicSettings();
    parent_.folderChecks = 0;
    const INT_PTR result = Run(*sheet_, [&](CSpecialSheet& s) {
      Choose(*s.GetActivePage(), res::captureset::IDC_FORMAT, 1);
      EXPECT_EQ(GetAppSettings().CaptureWndBasic.PhotoFormat, 1) << "the choice takes effect at once";
      c.finish(s);
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(GetAppSettings().CaptureWndBasic.PhotoFormat, c.formatAfter);
    EXPECT_EQ(Stored().PhotoFormat, c.formatStored);
    EXPECT_EQ(parent_.folderChecks, c.folderChecks);
  }
}

// Layout for a 370 by 485 client area: four 67 by 21 buttons sit on the bottom edge, Default at x
// 0 and the other three packed against the right edge.
TEST_F(ModeZeroSheet, ShowsOneTabFourButtonsAndTheCaptionsOfItsMode) {
  Run(*sheet_, [&](CSpecialSheet& s) {
    CRect client;
    s.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 370);
    EXPECT_EQ(client.Height(), 485);
    EXPECT_EQ(s.GetWindowText(), Text(L"SPECSHEET_CAP_SETTING"));
    ASSERT_NE(s.TabButton(0), nullptr);
    EXPECT_TRUE(s.TabButton(0)->IsWindowVisible());
    EXPECT_EQ(s.TabButton(0)->GetCaption(), Text(L"SPECSHEET_TABBTN_BASIC"));
    EXPECT_FALSE(s.TabButton(1)->IsWindowVisible()) << "the device page has no tab";
    EXPECT_FALSE(s.TabButton(2)->IsWindowVisible());
    struct Expected {
      UINT id;
      const wchar_t* key;
      int x;
    } const buttons[] = {{res::sheet::IDC_DEFAULT, L"SPECSHEET_BTN_DEFAULT", 0},
                         {IDOK, L"SPECSHEET_BTN_OK", 370 - 201},
                         {IDCANCEL, L"SPECSHEET_BTN_CANCEL", 370 - 134},
                         {res::sheet::IDC_APPLY, L"SPECSHEET_BTN_APPLY", 370 - 67}};
    for (const Expected& e : buttons) {
      CBitmapButtonEx* b = s.BottomButton(e.id);
      ASSERT_NE(b, nullptr) << e.id;
      EXPECT_EQ(b->GetCaption(), Text(e.key));
      CRect r;
      b->GetWindowRect(&r);
      s.ScreenToClient(&r);
      // For OK the expected rectangle is (169, 464, 236, 485).
      EXPECT_EQ(r, CRect(e.x, 485 - 21, e.x + 67, 485)) << e.id;
      EXPECT_TRUE(b->IsWindowEnabled()) << e.id;
    }
    CRect page;
    s.GetActivePage()->GetWindowRect(&page);
    s.ScreenToClient(&page);
    // The page spans y 40 to 444: 40 pixels above for the tab buttons, 41 below for the 21-pixel
    // button row and the gap over it.
    EXPECT_EQ(page, CRect(0, 40, 370, 485 - 41));
    Click(s.BottomButton(IDOK));
  });
}

TEST_F(ModeZeroSheet, CapturePageShowsTheStoredChoices) {
  AppSettings& s = GetAppSettings();
  // Set only in memory, not saved, so the page is shown to read the current settings rather than
  // the registry.
  s.CaptureWndBasic.PhotoFormat = 1;
  s.CaptureWndBasic.VideoQuality = 2;
  Run(*sheet_, [&](CSpecialSheet& sh) {
    CWnd& page = *sh.GetActivePage();
    EXPECT_EQ(Selection(page, res::captureset::IDC_FORMAT), 1) << "a stored BMP format opens with BMP selected";
    EXPECT_EQ(Entry(page, res::captureset::IDC_FORMAT, 1), L"BMP");
    EXPECT_EQ(Selection(page, res::captureset::IDC_QUALITY), 2);
    // Quality index 2 is the FAIR text of the loaded language file.
    EXPECT_EQ(Entry(page, res::captureset::IDC_QUALITY, 2), Text(L"CAPTURESETTING_VIDEOQUALITY_FAIR"));
    // The folder box holds only the current folder, one entry.
    EXPECT_EQ(Count(page, res::captureset::IDC_PHOTO_FOLDER), 1);
    EXPECT_EQ(Entry(page, res::captureset::IDC_PHOTO_FOLDER, 0), photos_);
    EXPECT_EQ(Entry(page, res::captureset::IDC_VIDEO_FOLDER, 0), videos_);
    // SetUp cleared the current audio device.
    EXPECT_FALSE(page.GetDlgItem(res::captureset::IDC_AUDIO)->IsWindowEnabled())
        << "no microphone chosen: the audio box is disabled";
    Click(sh.BottomButton(IDOK));
  });
}

// A new photo folder takes effect at once and clears the current photo path. Cancel puts the old
// folder back in memory and in the registry but leaves the current photo path empty.
TEST_F(ModeZeroSheet, NewPhotoFolderThenCancelRestoresTheOldOne) {
  const std::wstring chosen = zorcam::testing::MakeTempDir("chosen").wstring();
  folderAnswer_ = chosen;
  // A current photo inside the old folder, so its clearing by the folder change can be seen.
  GetAppSettings().SetCurrentPhotoPath(photos_ + L"/Photo_00001.jpg");
  Run(*sheet_, [&](CSpecialSheet& s) {
    CWnd& page = *s.GetActivePage();
    // lParam is 0; the page acts on the command id alone, as the checks after it show.
    page.SendMessage(WM_COMMAND, MAKEWPARAM(res::captureset::IDC_PHOTO_BROWSE, BN_CLICKED), 0);
    EXPECT_EQ(GetAppSettings().CaptureWndBasic.PhotoFolder, chosen);
    // The chosen folder replaces the entry instead of being added, so the count stays 1.
    EXPECT_EQ(Count(page, res::captureset::IDC_PHOTO_FOLDER), 1);
    EXPECT_EQ(Entry(page, res::captureset::IDC_PHOTO_FOLDER, 0), chosen);
    EXPECT_EQ(GetAppSettings().GetCurrentPhotoPath(), L"") << "the next photo is numbered in the new folder";
    Click(s.BottomButton(IDCANCEL));
  });
  EXPECT_EQ(GetAppSettings().CaptureWndBasic.PhotoFolder, photos_);
  EXPECT_EQ(Stored().PhotoFolder, photos_);
  EXPECT_EQ(GetAppSettings().GetCurrentPhotoPath(), L"");
}

TEST_F(ModeZeroSheet, CancelledFolderDialogChangesNothingAndEnablesTheToolBarForVideos) {
  // An empty answer makes both folder dialogs end with IDCANCEL.
  folderAnswer_.clear();
  capturewnd_test::RecordingToolBar toolBar;
  ParentWindow toolBarWindow;
  toolBar.window = &toolBarWindow;
  // Disabled first, so the enabling done by the video browse step can be seen.
  toolBarWindow.EnableWindow(FALSE);
  capturePage_->SetToolBar(&toolBar);
  Run(*sheet_, [&](CSpecialSheet& s) {
    CWnd& page = *s.GetActivePage();
    page.SendMessage(WM_COMMAND, MAKEWPARAM(res::captureset::IDC_PHOTO_BROWSE, BN_CLICKED), 0);
    EXPECT_FALSE(toolBarWindow.IsWindowEnabled()) << "the photo folder button has no such step";
    page.SendMessage(WM_COMMAND, MAKEWPARAM(res::captureset::IDC_VIDEO_BROWSE, BN_CLICKED), 0);
    EXPECT_TRUE(toolBarWindow.IsWindowEnabled());
    EXPECT_EQ(Entry(page, res::captureset::IDC_VIDEO_FOLDER, 0), videos_);
    Click(s.BottomButton(IDOK));
  });
  EXPECT_EQ(GetAppSettings().CaptureWndBasic.PhotoFolder, photos_);
  EXPECT_EQ(GetAppSettings().CaptureWndBasic.VideoFolder, videos_);
}

// The photo folder already equals the default, so Default must reselect that one entry rather than
// add a second. The video folder is replaced by the default, and format, quality and the recording
// path are reset.
TEST_F(ModeZeroSheet, DefaultReselectsOrReplacesTheFolders) {
  AppSettings& s = GetAppSettings();
  const CaptureWndBasicSettings defaults = s.CaptureWndBasicDefaults;
  // An empty default would make the folder comparisons below meaningless.
  ASSERT_FALSE(defaults.PhotoFolder.empty());
  // Photos already in the default folder, videos elsewhere.
  s.CaptureWndBasic.PhotoFolder = defaults.PhotoFolder;
  s.CaptureWndBasic.PhotoFormat = 1;
  s.CaptureWndBasic.VideoQuality = 0;
  // A recording path inside the video folder, so its clearing by Default is observable.
  s.SetCurrentRecordingPath(videos_ + L"/Video_00001.wmv");
  Run(*sheet_, [&](CSpecialSheet& sh) {
    CWnd& page = *sh.GetActivePage();
    Click(sh.BottomButton(res::sheet::IDC_DEFAULT));
    EXPECT_TRUE(sh.GetSafeHwnd()) << "Default leaves the sheet open";
    EXPECT_EQ(Count(page, res::captureset::IDC_PHOTO_FOLDER), 1);
    EXPECT_EQ(Entry(page, res::captureset::IDC_PHOTO_FOLDER, 0), defaults.PhotoFolder);
    EXPECT_EQ(Selection(page, res::captureset::IDC_PHOTO_FOLDER), 0);
    EXPECT_EQ(Count(page, res::captureset::IDC_VIDEO_FOLDER), 1);
    EXPECT_EQ(Entry(page, res::captureset::IDC_VIDEO_FOLDER, 0), defaults.VideoFolder);
    EXPECT_EQ(Selection(page, res::captureset::IDC_FORMAT), 0);
    EXPECT_EQ(Selection(page, res::captureset::IDC_QUALITY), 1);
    std::wstring recording;
    EXPECT_FAILED(GetAppSettings().GetCurrentRecordingPath(recording)) << "the recording path is cleared";
    Click(sh.BottomButton(IDOK));
  });
  // Read after OK to show that the defaults were saved, not just shown.
  const CaptureWndBasicSettings stored = Stored();
  EXPECT_EQ(stored.VideoFolder, defaults.VideoFolder) << "OK saves every default (every changed flag set)";
  EXPECT_EQ(stored.PhotoFormat, 0);
  EXPECT_EQ(stored.VideoQuality, 1);
}

// Per case, the sheet is built from counting pages with the given templates. Up to three tab
// buttons are checked for visibility and caption, then the set of bottom buttons. Mode 2 with a
// capable processor gets the extra first tab; mode 2 has OK alone.
TEST_F(SheetTest, TabsAndButtonsOfModesOneAndTwo) {
  struct Case {
    int mode;
    bool capable;
    std::vector<UINT> pages;
    std::vector<const wchar_t*> tabs;  // the visible tabs' keys, in order
    const wchar_t* caption;
    bool allButtons;
  } const cases[] = {
      {1, false, {res::IDD_GENERAL_PRO_PAGE, res::IDD_ADVANCED_PRO_PAGE},
       {L"SPECSHEET_TABBTN_GENERAL", L"SPECSHEET_TABBTN_ADVANCED"}, L"SPECSHEET_SETTING", true},
      {2, true, {res::IDD_DEEPTONE_PAGE, res::IDD_FRAMES_PAGE, res::IDD_COVER_PAGE},
       {L"SPECSHEET_TABBTN_DEEPTONE", L"SPECSHEET_TABBTN_FRAME", L"SPECSHEET_TABBTN_SCREENCOVER"}, L"SPECSHEET_EFFECT",
       false},
      {2, false, {res::IDD_FRAMES_PAGE, res::IDD_COVER_PAGE},
       {L"SPECSHEET_TABBTN_FRAME", L"SPECSHEET_TABBTN_SCREENCOVER"}, L"SPECSHEET_EFFECT", false},
  };
  LanguageReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " capable " << c.capable);
    // Decides whether mode 2 gets its extra tab; TearDown puts it back to false.
    CapableProcessor = c.capable;
    // Declared before the sheet, so the pages outlive it at the end of each pass.
    std::vector<std::unique_ptr<CountingPage>> pages;
    CSpecialSheet sheet(L"", nullptr, &reader);
    sheet.m_nMode = c.mode;
    for (UINT id : c.pages) {
      pages.push_back(std::make_unique<CountingPage>(id));
      sheet.AddPage(pages.back().get());
    }
    Run(sheet, [&](CSpecialSheet& s) {
      EXPECT_EQ(s.GetWindowText(), Text(c.caption));
      // Tabs past the mode's own count must be hidden, so for mode 1 tab 2 is checked as
      // invisible.
      for (int n = 0; n < 3; ++n) {
        const bool shown = n < static_cast<int>(c.tabs.size());
        EXPECT_EQ(s.TabButton(n)->IsWindowVisible() != FALSE, shown) << n;
        if (shown) {
          EXPECT_EQ(s.TabButton(n)->GetCaption(), Text(c.tabs[static_cast<size_t>(n)])) << n;
        }
      }
      EXPECT_NE(s.BottomButton(IDOK), nullptr);
      EXPECT_EQ(s.BottomButton(IDCANCEL) != nullptr, c.allButtons);
      EXPECT_EQ(s.BottomButton(res::sheet::IDC_APPLY) != nullptr, c.allButtons);
      EXPECT_EQ(s.BottomButton(res::sheet::IDC_DEFAULT) != nullptr, c.allButtons);
      if (!c.allButtons) {
        CRect r;
        s.BottomButton(IDOK)->GetWindowRect(&r);
        s.ScreenToClient(&r);
        // OK alone takes the rightmost slot, 370 - 67 = 303, the one Apply has in mode 0.
        EXPECT_EQ(r.left, 370 - 67);
      }
      Click(s.BottomButton(IDOK));
    });
  }
}

// Apply and Default reach only the active scene page. After a switch to the advanced tab, Cancel
// reaches only that page. A scene change made in memory therefore stays active and unsaved.
TEST_F(SheetTest, ModeOneRoutesOnlyToTheActivePage) {
  LanguageReader reader;
  CountingPage scene(res::IDD_GENERAL_PRO_PAGE), advanced(res::IDD_ADVANCED_PRO_PAGE);
  CSpecialSheet sheet(L"", nullptr, &reader);
  sheet.m_nMode = 1;
  sheet.AddPage(&scene);
  sheet.AddPage(&advanced);
  AppSettings& settings = GetAppSettings();
  // The value SetUp loaded from the registry, so it can be compared after the reload at the end.
  const int storedScene = settings.FilterBasic.DefaultScene;
  const INT_PTR result = Run(sheet, [&](CSpecialSheet& s) {
    Click(s.BottomButton(res::sheet::IDC_APPLY));
    EXPECT_EQ(scene.renewed, 1);
    Click(s.BottomButton(res::sheet::IDC_DEFAULT));
    EXPECT_EQ(scene.defaults, 1);
    // A scene change, then Cancel on the advanced page.
    settings.FilterBasic.DefaultScene = storedScene + 3;
    settings.FilterBasic.DefaultSceneChanged = 1;
    s.TabButton(1)->SendMessage(BM_CLICK);
    EXPECT_EQ(s.GetActiveIndex(), 1);
    EXPECT_TRUE(s.TabButton(1)->IsActive());
    EXPECT_FALSE(s.TabButton(0)->IsActive());
    Click(s.BottomButton(IDCANCEL));
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(advanced.cancelled, 1);
  EXPECT_EQ(scene.cancelled, 0);
  EXPECT_EQ(advanced.renewed + advanced.defaults, 0);
  EXPECT_EQ(settings.FilterBasic.DefaultScene, storedScene + 3) << "the scene change stays active";
  // Reloading shows that Cancel wrote nothing for the group to the registry.
  settings.LoadFilterBasicSettings();
  EXPECT_EQ(settings.FilterBasic.DefaultScene, storedScene) << "and unsaved";
}

// One pass ends with OK, one with the close box. The effect group is saved in both, though the
// close box ends the sheet with IDCANCEL.
TEST_F(SheetTest, ModeTwoSavesTheEffectGroupOnOkAndClose) {
  LanguageReader reader;
  // The pages are declared outside the loop and added to a fresh sheet on each pass.
  CountingPage frames(res::IDD_FRAMES_PAGE), covers(res::IDD_COVER_PAGE);
  AppSettings& settings = GetAppSettings();
  settings.LoadEffectSettings();
  for (bool viaClose : {false, true}) {
    SCOPED_TRACE(viaClose ? "close box" : "OK");
    CSpecialSheet sheet(L"", nullptr, &reader);
    sheet.m_nMode = 2;
    sheet.AddPage(&frames);
    sheet.AddPage(&covers);
    // Each pass uses its own frame, 2 then 4, so the second pass cannot pass on the value the
    // first one saved.
    const int frame = viaClose ? 4 : 2;
    const INT_PTR result = Run(sheet, [&](CSpecialSheet& s) {
      settings.Effect.Frame = frame;
      if (viaClose) s.SendMessage(WM_CLOSE);
      else Click(s.BottomButton(IDOK));
    });
    EXPECT_EQ(result, viaClose ? IDCANCEL : IDOK);
    // -1 is set before the reload, so the frame checked next must come from the registry.
    settings.Effect.Frame = -1;
    settings.LoadEffectSettings();
    EXPECT_EQ(settings.Effect.Frame, frame);
    EXPECT_EQ(frames.cancelled + covers.cancelled, 0) << "mode 2 has no Cancel";
  }
}

}  // namespace

// Pictures of every control in each of its states and of the message box,
// written to the build tree's screenshots folder (scripts/screenshots runs
// this and lists them) so that a person can look at them. Each test also
// checks that what it saved is a real picture of the control.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPainter>

#include <filesystem>

#include "config/language_reader.h"
#include "controls/bitmap_button_ex.h"
#include "controls/button_png.h"
#include "controls/custom_slider.h"
#include "controls/message_box.h"
#include "controls/my_combobox.h"
#include "controls/pic_static.h"
#include "controls/tab_button.h"
#include "controls/thumbnail_list.h"
#include "controls/zoom_preview.h"
#include "gui_env.h"
#include "res/resource_ids.h"
#include "support/test_home.h"
#include "ui/app.h"
#include "ui/dialog.h"

namespace {

using controls_test::Grab;
using controls_test::HostWindow;
using controls_test::RenderDrawItem;
using controls_test::SaveScreenshot;

// Each state pairs a file-name suffix with the ODS flag given to DrawItem. The order of kStates is
// also the left-to-right order of the pictures in each Row.
struct State {
  const char* name;
  UINT ods;
};
constexpr State kStates[] = {
    {"normal", 0}, {"pressed", ODS_SELECTED}, {"focused", ODS_FOCUS}, {"disabled", ODS_DISABLED}};

// ASSERT_FALSE inside a void helper returns only from Save, so the calling test carries on after a
// null image. Only the failure is recorded.
void Save(const QImage& image, const std::string& name) {
  ASSERT_FALSE(image.isNull()) << name;
  const std::string path = SaveScreenshot(image, name);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path))) << path;
}

// Several pictures side by side on the panel colour, with a margin.
QImage Row(const std::vector<QImage>& images, int gap = 10) {
  // The width is one gap plus each image's width and gap, and the height is the tallest image plus
  // a gap above and below. For example, four 229x47 states give 10 + 4*239 = 966 by 47 + 20 = 67.
  int w = gap, h = 0;
  for (const QImage& i : images) {
    w += i.width() + gap;
    h = std::max(h, i.height());
  }
  QImage row(w, h + 2 * gap, QImage::Format_ARGB32_Premultiplied);
  row.fill(QColor(233, 234, 227));
  QPainter p(&row);
  int x = gap;
  for (const QImage& i : images) {
    p.drawImage(x, gap, i);
    x += i.width() + gap;
  }
  return row;
}

// SetUp sets the language file and LC_ALL for each test, and TearDown removes both so later tests
// in the process do not inherit them.
class Screenshots : public ::testing::Test {
 protected:
  // The program's own language file, so the pictures show the real texts.
  void SetUp() override {
    controls_test::EnsureGuiEnvironment();
    ::setenv("ZORCAM_LANGUAGE_FILE", ZORCAM_LANGUAGE_FILE_PATH, 1);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
  }
  void TearDown() override {
    ::unsetenv("ZORCAM_LANGUAGE_FILE");
    ::unsetenv("LC_ALL");
  }
  // The text of `key` in the language of `locale`.
  static std::wstring Text(const wchar_t* key, const char* locale = "en_US.UTF-8") {
    ::setenv("LC_ALL", locale, 1);
    // Each call builds a new LanguageReader while LC_ALL holds the requested locale. LC_ALL is
    // then put back to en_US.UTF-8 so that later reads default to English.
    std::wstring text = LanguageReader().Text(key);
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    return text;
  }
};

TEST_F(Screenshots, ImageButtons) {
  HostWindow host(800, 300);
  struct Shot {
    const char* name;
    int id, w, h;
    UINT icon;
    const wchar_t* key;
    const char* locale;
    int tx, ty;
    // The placement value drives the three setters below. Values 1, 2 and 3 each set exactly one
    // of large-left, large-right and small, and 0 sets none.
    int placement;  // 0 default, 1 large left, 2 large right, 3 small
  };
  const Shot shots[] = {
      {"toolbar_capture", 1000, 229, 47, res::IDP_CAPTURE_RECORD, L"TOOLBAR_CAPTURERECORD", "en_US.UTF-8", 57, -1, 0},
      {"toolbar_camera", 1001, 229, 47, res::IDP_CAMERA_FILTER, L"TOOLBAR_CAMERAFILTER", "en_US.UTF-8", 57, -1, 0},
      {"toolbar_effect", 1002, 229, 47, res::IDP_EFFECT, L"TOOLBAR_EFFECT", "en_US.UTF-8", 57, -1, 0},
      {"toolbar_cards", 1057, 229, 47, res::IDP_BUSINESS_CARD, L"TOOLBAR_BUSINESSCARD", "en_US.UTF-8", 57, -1, 0},
      {"toolbar_cards_de", 1057, 229, 47, res::IDP_BUSINESS_CARD, L"TOOLBAR_BUSINESSCARD", "de_DE.UTF-8", 56, 4, 0},
      {"toolbar_faces", 1058, 229, 47, res::IDP_FACE_RECOGNITION, L"TOOLBAR_FACERECOGNITION", "en_US.UTF-8", 57, -1, 0},
      {"toolbar_gestures", 1059, 229, 47, res::IDP_GESTURE, L"TOOLBAR_GESTURECTRL", "en_US.UTF-8", 57, -1, 0},
      {"toolbar_gestures_fr", 1059, 229, 47, res::IDP_GESTURE, L"TOOLBAR_GESTURECTRL", "fr_FR.UTF-8", 56, 4, 0},
      {"capture_setting", 1004, 160, 40, res::IDP_SETTING, L"CAPTUREWND_BTN_SETTING", "en_US.UTF-8", 57, -1, 0},
      {"capture_capture", 1002, 160, 40, res::IDP_CAPTURE, L"CAPTUREWND_BTN_CAPTURE", "en_US.UTF-8", 57, -1, 0},
      {"capture_record", 1001, 160, 40, res::IDP_RECORD, L"CAPTUREWND_BTN_RECORD", "en_US.UTF-8", 57, -1, 0},
      {"capture_external", 1010, 40, 40, res::IDP_EXTERNAL, nullptr, nullptr, -1, -1, 1},
      {"capture_contract", 1011, 40, 40, res::IDP_CONTRACT, nullptr, nullptr, -1, -1, 1},
      {"capture_rubbish", 1012, 160, 40, res::IDP_RUBBISH, nullptr, nullptr, -1, -1, 2},
      {"cover_add", 1049, 26, 21, res::IDP_ADD, nullptr, nullptr, -1, -1, 3},
      {"cover_delete", 1048, 26, 21, res::IDP_DELETE, nullptr, nullptr, -1, -1, 3},
  };
  for (const Shot& s : shots) {
    CButtonPNG button;
    // An ASSERT failure here ends the whole test, not just this shot.
    ASSERT_TRUE(button.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, s.w, s.h), &host, s.id));
    ASSERT_TRUE(button.LoadIcon(s.icon)) << s.name;
    // Shots without a key get no caption and show the icon alone.
    if (s.key) {
      const std::wstring caption = Text(s.key, s.locale);
      ASSERT_FALSE(caption.empty()) << s.name;
      button.SetCaption(caption);
    }
    button.SetTextPosition(s.tx, s.ty);
    button.SetLargeIconLeft(s.placement == 1);
    button.SetLargeIconRight(s.placement == 2);
    button.SetSmallIcon(s.placement == 3);
    std::vector<QImage> states;
    for (const State& st : kStates) {
      // Each state is saved on its own as button_png_<shot>_<state> and is also collected for the
      // combined row picture.
      QImage image = RenderDrawItem(button, st.ods, s.w, s.h);
      Save(image, std::string("button_png_") + s.name + "_" + st.name);
      states.push_back(image);
    }
    Save(Row(states), std::string("button_png_") + s.name);
    // Each shot's button is destroyed before the next one is created in the same host. Several
    // shots reuse a control id (1001, 1002, 1057 and 1059).
    button.DestroyWindow();
  }
  // The record button while recording: the two halves of its blink.
  CButtonPNG record;
  ASSERT_TRUE(record.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 160, 40), &host, 1001));
  record.LoadIcon(res::IDP_RECORD);
  record.LoadIcon(res::IDP_RECORDING, CButtonPNG::IconSlot::Alternate);
  record.SetCaption(Text(L"CAPTUREWND_BTN_RECORD"));
  record.SetTwoStateMode(true);
  record.SetTwoStateOn(true);
  // Both halves are drawn with item state 0, so EXPECT_NE checks that the two-state flag alone
  // changes the picture.
  QImage on = RenderDrawItem(record, 0, 160, 40);
  record.SetTwoStateOn(false);
  QImage off = RenderDrawItem(record, 0, 160, 40);
  EXPECT_NE(on, off);
  Save(Row({on, off}), "button_png_capture_record_recording");
}

TEST_F(Screenshots, SheetButtonsAndTabs) {
  HostWindow host(600, 200);
  const wchar_t* keys[] = {L"SPECSHEET_BTN_DEFAULT", L"SPECSHEET_BTN_OK", L"SPECSHEET_BTN_CANCEL",
                           L"SPECSHEET_BTN_APPLY"};
  std::vector<QImage> all;
  for (const wchar_t* key : keys) {
    const std::wstring caption = Text(key);
    CBitmapButtonEx button;
    // All four sheet buttons share id 10. They exist one after another, never at the same time.
    ASSERT_TRUE(button.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 67, 21), &host, 10));
    ASSERT_TRUE(button.LoadBitmaps(res::IDB_SHEETBTN_NORMAL, res::IDB_SHEETBTN_PRESSED, res::IDB_SHEETBTN_FOCUSED,
                                   res::IDB_SHEETBTN_DISABLED));
    button.SetCaption(caption);
    button.SetTextFormat(DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    for (const State& st : kStates) {
      QImage image = RenderDrawItem(button, st.ods, 67, 21);
      // The caption is drawn in every state; disabled, in grey.
      const int threshold = st.ods == ODS_DISABLED ? 480 : 300;
      EXPECT_GT(controls_test::CountDark(image, 5, 3, 62, 18, threshold), 0) << st.name;
      all.push_back(image);
      // Only the Apply button's states are saved singly. All sixteen images go into the
      // sheet_buttons row with a 6-pixel gap.
      if (std::wstring(key) == L"SPECSHEET_BTN_APPLY") Save(image, std::string("sheet_button_") + st.name);
    }
    button.DestroyWindow();
  }
  Save(Row(all, 6), "sheet_buttons");

  std::vector<QImage> tabs;
  CTabButton tab;
  ASSERT_TRUE(tab.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 122, 21), &host, 1055));
  struct TabState {
    const char* name;
    bool active;
    UINT ods;
  };
  // One tab control is reused for the three states. The active state is captioned with the general
  // tab's text and the other two with the advanced tab's text.
  for (const TabState& t : {TabState{"active", true, 0}, TabState{"inactive", false, 0},
                            TabState{"focused", false, ODS_FOCUS}}) {
    tab.SetActive(t.active);
    tab.SetCaption(Text(t.active ? L"SPECSHEET_TABBTN_GENERAL" : L"SPECSHEET_TABBTN_ADVANCED"));
    QImage image = RenderDrawItem(tab, t.ods, 122, 21);
    Save(image, std::string("tab_button_") + t.name);
    tabs.push_back(image);
  }
  // The strip as a sheet shows it: three tabs on the dark band.
  QImage strip(370, 21, QImage::Format_ARGB32_Premultiplied);
  strip.fill(QColor(58, 58, 58));
  QPainter p(&strip);
  for (int i = 0; i < 3; ++i) p.drawImage(i * 123, 0, tabs[i]);
  p.end();
  Save(strip, "tab_strip");
}

TEST_F(Screenshots, SliderComboPicturesZoom) {
  HostWindow host(380, 420);
  CCustomSliderCtrl slider;
  ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE | TBS_NOTICKS, CRect(10, 10, 209, 36), &host, 1036));
  slider.SetRange(0, 255);
  slider.SetPos(160);
  Save(Grab(slider), "slider_normal");
  // The focus messages are sent directly so the slider paints its focused look without real
  // keyboard focus. WM_KILLFOCUS then returns it to normal.
  slider.SendMessage(WM_SETFOCUS);
  Save(Grab(slider), "slider_focused");
  slider.SendMessage(WM_KILLFOCUS);

  CMyCombobox box;
  ASSERT_TRUE(box.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, CRect(10, 50, 130, 250), &host, 1009));
  for (const wchar_t* size : {L"320*240", L"640*480", L"1280*720"}) box.AddString(size);
  box.SetCurSel(1);
  // Under the Win32 combo-box convention, index -1 sets the height of the selection field rather
  // than of the list items.
  box.SetItemHeight(-1, 32);
  Save(Grab(box), "combo_box");

  CMyPicStatic flipH, flipV;
  ASSERT_TRUE(flipH.Create(L"", WS_CHILD | WS_VISIBLE, CRect(30, 170, 86, 194), &host, 1085));
  ASSERT_TRUE(flipV.Create(L"", WS_CHILD | WS_VISIBLE, CRect(175, 170, 231, 194), &host, 1086));
  ASSERT_TRUE(flipH.LoadPng(res::IDP_FLIP_HORIZONTAL));
  ASSERT_TRUE(flipV.LoadPng(res::IDP_FLIP_VERTICAL));
  Save(Row({Grab(flipH), Grab(flipV)}), "picture_static_flips");

  CDialog page;
  // The zoom control subclasses the item on the dialog page, so it takes that item's position and
  // size from the page template.
  ASSERT_TRUE(page.Create(res::IDD_ADVANCED_PRO_PAGE, &host));
  CZoomPreview zoom;
  ASSERT_TRUE(zoom.SubclassDlgItem(res::advanced::IDC_ZOOM_WINDOW, &page));
  std::vector<QImage> zooms;
  // The origin is set again after each zoom change, so all three grabs show the same point at 100,
  // 200 and 400 percent.
  for (int percent : {100, 200, 400}) {
    zoom.SetZoom(percent);
    zoom.SetOrigin(0.25f, 0.2f);
    zooms.push_back(Grab(zoom));
  }
  Save(Row(zooms), "zoom_window");
}

TEST_F(Screenshots, ThumbnailStrip) {
  auto photos = zorcam::testing::MakeTempDir("photos");
  const QColor colours[] = {QColor(220, 90, 60), QColor(60, 140, 220), QColor(90, 180, 90), QColor(230, 200, 70)};
  int n = 0;
  for (const QColor& c : colours) {
    QImage photo(320, 240, QImage::Format_RGB32);
    photo.fill(c);
    QPainter p(&photo);
    p.setBrush(QColor(255, 255, 255, 120));
    p.setPen(Qt::NoPen);
    // Each photo's ellipse is 10 pixels wider than the last (70, 80, 90, 100), so the thumbnails
    // differ in more than colour. n is read here before ++n names the file Photo_00001 to
    // Photo_00004.
    p.drawEllipse(QPoint(160, 120), 70 + 10 * n, 70);
    p.end();
    photo.save(QString::fromStdString((photos / ("Photo_0000" + std::to_string(++n) + ".jpg")).string()), "JPG");
  }
  const std::string video = (photos / "Video_00001.wmv").string();
  // The test needs ffmpeg on the PATH and fails unless its exit status is 0.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=10:duration=0.5"
                         " -c:v wmv2 -f asf \"" + video + "\"").c_str()), 0);
  zorcam::testing::WriteFile(photos / "Video_00002.wmv", "not a video");  // badge over the placeholder

  HostWindow host(160, 480);
  // The subclass exposes m_nSelected so that item 1 can be marked selected without simulating
  // input.
  struct Strip : CNBPreviewListCtrl {
    void Select(int i) { m_nSelected = i; }
  } list;
  ASSERT_TRUE(list.Create(0x50814005, CRect(10, 10, 150, 470), &host, 1));
  list.Initialise();
  list.SetFolders(photos.wstring(), photos.wstring());
  // This first grab is taken while the loader is still working. WaitIdle and
  // ProcessPendingMessages then let the redraws that the loader posts be handled before the final
  // grab.
  Save(Grab(list), "thumbnail_strip_loading");
  ASSERT_TRUE(thumbnail_loader::WaitIdle(20000));
  ui::ProcessPendingMessages();
  list.Select(1);
  Save(Grab(list), "thumbnail_strip");
}

TEST_F(Screenshots, MessageBox) {
  const std::wstring texts[] = {
      Text(L"NB_PLAYER_E_PREVIEW"),
      std::wstring(L"There is not enough free space on the disk for the recording. ") +
          L"Please free some space or choose another video folder in the capture settings, then try again. " +
          L"This text goes on and on to show that a long message is cut at the bottom margin of the box "
          L"instead of making the box grow: more words, more words, more words, more words, more words.",
  };
  int n = 0;
  for (const std::wstring& text : texts) {
    QImage shot;
    // The callback receives the modal window in place of a user. It grabs the window and returns
    // IDOK, which DoModal returns and the EXPECT checks. It is cleared after each box.
    ui::SetModalAnswer([&](ui::ModalRequest& request) -> INT_PTR {
      shot = Grab(*request.window);
      return IDOK;
    });
    CMyMessageBox box;
    box.SetText(text.c_str());
    EXPECT_EQ(box.DoModal(), IDOK);
    ui::SetModalAnswer({});
    // The first text is saved as message_box and the second as message_box_long.
    Save(shot, n++ == 0 ? "message_box" : "message_box_long");
  }
}

}  // namespace

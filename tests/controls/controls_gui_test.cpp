// The controls in real windows (offscreen): the zoom window's dragging and
// arrow keys, the frame-size box's keyboard rules on a real combo box, the
// message box's wrapping and caption fallback, the buttons' captions and
// states, the slider's focus colours, the picture static and the thumbnail
// lists.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "config/language_reader.h"
#include "config/result_codes.h"
#include "config/result_message.h"
#include "config/settings.h"
#include "controls/bitmap_button_ex.h"
#include "controls/button_png.h"
#include "controls/caption_layout.h"
#include "controls/control_fonts.h"
#include "controls/custom_slider.h"
#include "controls/effect_access.h"
#include "controls/message_box.h"
#include "controls/my_combobox.h"
#include "controls/pic_static.h"
#include "controls/tab_button.h"
#include "controls/thumbnail_list.h"
#include "controls/zoom_preview.h"
#include "effects/effect_mgr.h"
#include "gui_env.h"
#include "res/resource_ids.h"
#include "res/resources.h"
#include "support/test_home.h"
#include "ui/app.h"
#include "ui/app_windows.h"
#include "ui/dialog.h"
#include "win32/text.h"

namespace {

using controls_test::CountDark;
using controls_test::DarkRows;
using controls_test::Grab;
using controls_test::HostWindow;
using controls_test::RenderDrawItem;

// Records what the controls ask of the effect manager.
class FakeEffectMgr : public INBEffectMgr {
 public:
  // One SetEffect request: the effect type, its value and the two origin coordinates.
  struct Call {
    int type, value;
    float x, y;
  };
  // effects and deleted keep every call in order for the tests to inspect afterwards.
  std::vector<Call> effects;
  std::vector<int> deleted;
  std::vector<EffectListEntry> list;
  HRESULT Start() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT StartStreamHook() override { return S_OK; }
  HRESULT EndStreamHook() override { return S_OK; }
  HRESULT SetEffect(int type, int value, float x, float y) override {
    effects.push_back({type, value, x, y});
    return S_OK;
  }
  HRESULT SelectEffect(int) override { return S_OK; }
  // Appends rather than replaces, so the caller's vector keeps whatever it held before.
  HRESULT GetEffectList(const std::wstring&, std::vector<EffectListEntry>& out) override {
    out.insert(out.end(), list.begin(), list.end());
    return S_OK;
  }
  HRESULT AddScreenCover(const std::wstring&) override { return S_OK; }
  HRESULT DeleteScreenCover(int index) override {
    deleted.push_back(index);
    return S_OK;
  }
};

class ControlsGui : public ::testing::Test {
 protected:
  void SetUp() override {
    controls_test::EnsureGuiEnvironment();
    // Every control that asks for the effect manager gets this fixture's fake with S_OK. The
    // lambda captures this, so the source must be cleared in TearDown.
    SetEffectManagerSource([this](HRESULT* hr) {
      *hr = S_OK;
      return static_cast<INBEffectMgr*>(&effects_);
    });
    // Resets the advanced filter settings so zoom values stored by one test are not read by the
    // next.
    GetAppSettings().FilterAdvanced = FilterAdvancedSettings{};
  }
  void TearDown() override {
    // Clears the source before the fixture, and the fake its lambda points to, are destroyed.
    SetEffectManagerSource({});
    // Clears the modal hook so a later dialog does not run a lambda that refers to this test's
    // locals.
    ui::SetModalAnswer({});
  }
  FakeEffectMgr effects_;
};

// ---- Zoom window ---------------------------------------------------------------

class ZoomWindow : public ControlsGui {
 protected:
  // The zoom window inside the advanced page's template, as the page has it.
  void Attach() {
    // The page template gives the zoom window its size; all the pixel coordinates below assume the
    // 100 by 100 client area checked here.
    ASSERT_TRUE(page_.Create(res::IDD_ADVANCED_PRO_PAGE, &host_));
    ASSERT_TRUE(zoom_.SubclassDlgItem(res::advanced::IDC_ZOOM_WINDOW, &page_));
    CRect client;
    zoom_.GetClientRect(&client);
    ASSERT_EQ(client.Width(), 100);
    ASSERT_NEAR(client.Height(), 100, 1);  // dialog-unit rounding
  }
  LRESULT Mouse(UINT message, int x, int y, WPARAM keys) {
    // Button state goes in wParam and the client coordinates are packed into lParam, as in a real
    // mouse message.
    return zoom_.SendMessage(message, keys, MAKELPARAM(x, y));
  }
  BOOL Key(WPARAM key) {
    MSG msg;
    msg.hwnd = zoom_.m_hWnd;
    msg.message = WM_KEYDOWN;
    msg.wParam = key;
    // Calls PreTranslateMessage directly, so the return value tells whether the zoom window
    // handled the key itself.
    return zoom_.PreTranslateMessage(&msg);
  }
  // Members are destroyed in reverse order: zoom_ first, then page_, then host_.
  HostWindow host_{400, 420};
  CDialog page_;
  CZoomPreview zoom_;
};

TEST_F(ZoomWindow, DragPastTheRightEdgeStopsAtTheEdge) {
  Attach();
  ASSERT_EQ(zoom_.SetZoom(400), S_OK);  // a 25 x 25 square around the centre...
  // At 400% the kept square is a quarter of the side, and centring it gives the origin (1 - 0.25)
  // / 2 = 0.375.
  EXPECT_FLOAT_EQ(zoom_.Geometry().OriginX(), 0.375f);
  ASSERT_EQ(zoom_.SetOrigin(0.0f, 0.0f), S_OK);  // ...moved to the corner
  // (10, 10) lies inside the square, which now spans 0 to 25, so the press starts a drag.
  Mouse(WM_LBUTTONDOWN, 10, 10, MK_LBUTTON);
  EXPECT_TRUE(zoom_.IsDragging());
  Mouse(WM_MOUSEMOVE, 40, 10, MK_LBUTTON);
  // Moving 30 pixels right in a 100-pixel window moves the origin by 30 / 100 = 0.30.
  EXPECT_FLOAT_EQ(zoom_.Geometry().OriginX(), 0.30f);
  Mouse(WM_MOUSEMOVE, 300, 10, MK_LBUTTON);
  // The pointer at 300 would give 2.90, but the origin is clamped to 1 - 0.25 = 0.75 so the square
  // stays inside.
  EXPECT_FLOAT_EQ(zoom_.Geometry().OriginX(), 0.75f);
  Mouse(WM_LBUTTONUP, 300, 10, 0);
  EXPECT_FALSE(zoom_.IsDragging());
  // Each step went to the effect manager and into the settings.
  ASSERT_EQ(effects_.effects.size(), 2u);
  EXPECT_EQ(effects_.effects[1].type, 2);
  EXPECT_EQ(effects_.effects[1].value, 400);
  EXPECT_FLOAT_EQ(effects_.effects[1].x, 0.75f);
  const FilterAdvancedSettings& stored = GetAppSettings().FilterAdvanced;
  EXPECT_FLOAT_EQ(stored.ZoomOriginX, 0.75f);
  // Both changed flags are set even though the drag moved only horizontally.
  EXPECT_EQ(stored.ZoomOriginXChanged, 1);
  EXPECT_EQ(stored.ZoomOriginYChanged, 1);
  // Moving after the release does nothing.
  Mouse(WM_MOUSEMOVE, 10, 10, MK_LBUTTON);
  EXPECT_FLOAT_EQ(zoom_.Geometry().OriginX(), 0.75f);
}

TEST_F(ZoomWindow, PressOutsideTheSquareDoesNotDrag) {
  Attach();
  ASSERT_EQ(zoom_.SetZoom(200), S_OK);  // (25, 25) to (75, 75)
  // (90, 90) is outside the square, so no drag starts, the later move changes nothing and the
  // origin stays at (1 - 0.5) / 2 = 0.25.
  Mouse(WM_LBUTTONDOWN, 90, 90, MK_LBUTTON);
  EXPECT_FALSE(zoom_.IsDragging());
  Mouse(WM_MOUSEMOVE, 10, 10, MK_LBUTTON);
  EXPECT_FLOAT_EQ(zoom_.Geometry().OriginX(), 0.25f);
  EXPECT_TRUE(effects_.effects.empty());
}

TEST_F(ZoomWindow, ArrowKeysMoveAndStopAtTheEdge) {
  Attach();
  ASSERT_EQ(zoom_.SetZoom(200), S_OK);
  ASSERT_EQ(zoom_.SetOrigin(0.0f, 0.0f), S_OK);
  // Each Right moves the origin by 0.05. Ten steps reach the 0.5 limit of a half-size square; the
  // other ten are clamped but still handled.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(Key(VK_RIGHT));
  EXPECT_FLOAT_EQ(zoom_.Geometry().OriginX(), 0.5f);
  EXPECT_TRUE(Key(VK_DOWN));
  EXPECT_FLOAT_EQ(zoom_.Geometry().OriginY(), 0.05f);
  EXPECT_TRUE(Key(VK_UP));
  EXPECT_TRUE(Key(VK_LEFT));
  EXPECT_FLOAT_EQ(zoom_.Geometry().OriginX(), 0.45f);
  EXPECT_FLOAT_EQ(zoom_.Geometry().OriginY(), 0.0f);
  // 20 Rights plus Down, Up and Left: every handled key sends one SetEffect, clamped or not, hence
  // 23 calls.
  EXPECT_EQ(effects_.effects.size(), 23u);
  EXPECT_FALSE(Key(VK_TAB));  // other keys go the normal way
  EXPECT_EQ(effects_.effects.size(), 23u);
}

TEST_F(ZoomWindow, TakesTheStoredZoomOnceAndIgnoresBadOrigins) {
  struct Case {
    int percent;
    float x, y;
    int wantPercent;
    float wantX, wantY;
  };
  // In the last case, x 0.9 exceeds the 0.75 limit of a 400% square and is clamped, while y 0.2 is
  // within it and kept. A rejected percentage also leaves the origin at (0, 0).
  const Case cases[] = {
      {100, 1.5f, 0.0f, 100, 0.0f, 0.0f},   // an origin of 1.5 is ignored
      {200, 0.5f, 0.5f, 200, 0.5f, 0.5f},   // the stored square comes back where it was
      {500, 0.1f, 0.1f, 100, 0.0f, 0.0f},   // a bad percentage is ignored
      {400, 0.9f, 0.2f, 400, 0.75f, 0.2f},
  };
  // The settings are written before SubclassDlgItem because the window reads them when it is
  // attached, so each case needs its own page and window.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    HostWindow host(400, 420);
    CDialog page;
    ASSERT_TRUE(page.Create(res::IDD_ADVANCED_PRO_PAGE, &host));
    FilterAdvancedSettings& stored = GetAppSettings().FilterAdvanced;
    stored.ZoomPercentage = c.percent;
    stored.ZoomOriginX = c.x;
    stored.ZoomOriginY = c.y;
    CZoomPreview zoom;
    ASSERT_TRUE(zoom.SubclassDlgItem(1046, &page));
    EXPECT_EQ(zoom.Geometry().Percentage(), c.wantPercent);
    EXPECT_FLOAT_EQ(zoom.Geometry().OriginX(), c.wantX);
    EXPECT_FLOAT_EQ(zoom.Geometry().OriginY(), c.wantY);
  }
}

TEST_F(ZoomWindow, PaintsThePictureWithTheKeptPartInverted) {
  Attach();
  ASSERT_EQ(zoom_.SetZoom(200), S_OK);  // kept: (25, 25) to (75, 75)
  // The grab is compared pixel for pixel with the zoom bitmap resource, so the picture must be
  // drawn unscaled across the 100-pixel width.
  QImage shot = Grab(zoom_);
  ASSERT_EQ(shot.width(), 100);
  QImage picture;
  ASSERT_TRUE(picture.loadFromData(res::ResourceBytes("BITMAP", res::IDB_ZOOM_PICTURE), "BMP"));
  // Allows a difference of up to 7 per channel for rounding in drawing.
  auto near = [](QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 8 && std::abs(qGreen(a) - qGreen(b)) < 8 && std::abs(qBlue(a) - qBlue(b)) < 8;
  };
  // (10, 10) is outside the kept square and must show the picture unchanged; (50, 60) is inside
  // and must show each channel as 255 minus its value.
  const QRgb outside = picture.pixel(10, 10);
  EXPECT_TRUE(near(shot.pixel(10, 10), outside));
  const QRgb inside = picture.pixel(50, 60);
  const QRgb inverted = qRgb(255 - qRed(inside), 255 - qGreen(inside), 255 - qBlue(inside));
  EXPECT_TRUE(near(shot.pixel(50, 60), inverted)) << std::hex << shot.pixel(50, 60) << " vs " << inverted;
}

// ---- Frame-size box --------------------------------------------------------------

TEST_F(ControlsGui, ComboBoxKeyboardChoiceClosesOnceWithTheFlagSet) {
  // The host records the keyboard flag at each CBN_CLOSEUP, which shows whether the owner saw the
  // close as a keyboard choice.
  struct Host : HostWindow {
    Host() : HostWindow(300, 200) {}
    std::vector<int> closeups;
  } host;
  CMyCombobox box;
  ASSERT_TRUE(box.Create(WS_CHILD | WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, CRect(0, 0, 120, 200), &host,
                         res::capture::IDC_RESOLUTION));
  for (const wchar_t* size : {L"320*240", L"640*480", L"800*600", L"1280*720"}) box.AddString(size);
  // Four sizes, with the second, 640*480, selected.
  box.SetCurSel(1);
  host.OnCommandId(res::capture::IDC_RESOLUTION, CBN_CLOSEUP,
                   [&] { host.closeups.push_back(box.m_keys.m_bKeyboard); });
  auto key = [&](WPARAM k, UINT message = WM_KEYDOWN) {
    MSG msg;
    msg.hwnd = box.m_hWnd;
    msg.message = message;
    msg.wParam = k;
    return box.PreTranslateMessage(&msg);
  };
  // With the list closed, arrows, digits and the wheel are all swallowed and the selection stays
  // at 1.
  EXPECT_TRUE(key(VK_DOWN));
  EXPECT_TRUE(key('6'));
  EXPECT_TRUE(key(0, WM_MOUSEWHEEL));
  EXPECT_EQ(box.GetCurSel(), 1);
  EXPECT_TRUE(key(VK_SPACE));
  EXPECT_TRUE(box.GetDroppedState());
  EXPECT_TRUE(key(VK_DOWN));
  EXPECT_TRUE(key(VK_DOWN));
  EXPECT_TRUE(key(VK_DOWN));  // already on the last entry
  EXPECT_TRUE(key(VK_RETURN));
  // Lets any queued notification reach the host before the close-ups are counted.
  ui::ProcessPendingMessages();
  EXPECT_EQ(box.GetCurSel(), 3);
  EXPECT_FALSE(box.GetDroppedState());
  ASSERT_EQ(host.closeups.size(), 1u);
  // Exactly one close-up with flag 1. Afterwards the flag is back to 0 and the remembered index is
  // the last entry, 3.
  EXPECT_EQ(host.closeups[0], 1);
  EXPECT_EQ(box.m_keys.m_nRemembered, 3);
  EXPECT_EQ(box.m_keys.m_bKeyboard, 0);
}

// ---- Message box -----------------------------------------------------------------

class MessageBox : public ControlsGui {
 protected:
  void SetUp() override {
    ControlsGui::SetUp();
    // The file has a caption, an OK text and the preview message in English, but only an OK text
    // in German. With LC_ALL set to German, the box takes the German button text and falls back to
    // English for the rest.
    const std::wstring text =
        L"[English]\r\nNB_MSG_CAPTAIN=Zorcam English\r\nTOOLBAR_CHECKDLG_OK=OK\r\n"
        L"NB_PLAYER_E_PREVIEW=The preview could not start.\r\n"
        L"[German]\r\nTOOLBAR_CHECKDLG_OK=Gut\r\n";
    auto file = zorcam::testing::TestHome() / "lang.ini";
    // Written as UTF-16LE after the byte-order mark FF FE.
    zorcam::testing::WriteFile(file, "\xFF\xFE" + win32::ToUtf16LE(text));
    ::setenv("ZORCAM_LANGUAGE_FILE", file.c_str(), 1);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  }
  void TearDown() override {
    ::unsetenv("ZORCAM_LANGUAGE_FILE");
    ::unsetenv("LC_ALL");
    // Clears any result-message UI a test installed, so later tests start without it.
    SetResultMessageUi(nullptr);
    ControlsGui::TearDown();
  }
};

TEST_F(MessageBox, LongTextWrapsAndIsCutAtTheBottomMargin) {
  std::wstring text;
  // 120 numbered words, far more than the box can hold, so the text must wrap and run past the
  // bottom margin.
  for (int i = 0; i < 120; ++i) text += L"word" + std::to_wstring(i) + L" ";
  QImage shot;
  std::wstring caption, ok;
  // Runs while the dialog is shown: it records the caption, the OK text and a screenshot, then
  // closes the box with IDOK.
  ui::SetModalAnswer([&](ui::ModalRequest& request) -> INT_PTR {
    EXPECT_EQ(request.templateId, static_cast<UINT>(res::IDD_MESSAGE_BOX));
    caption = request.window->GetWindowText();
    ok = request.window->GetDlgItem(IDOK)->GetWindowText();
    shot = Grab(*request.window);
    return IDOK;
  });
  CMyMessageBox box;
  box.SetText(text.c_str());
  EXPECT_EQ(box.DoModal(), IDOK);
  // The caption falls back to English; the button text is German.
  EXPECT_EQ(caption, L"Zorcam English");
  EXPECT_EQ(ok, L"Gut");
  ASSERT_FALSE(shot.isNull());
  const int w = shot.width(), h = shot.height();
  // TextRect gives the text area for the grabbed window size, so the checks follow the layout
  // rather than fixed numbers.
  CRect area = CMyMessageBox::TextRect(w, h);
  // Text on many lines, from the top of its rectangle down to its bottom...
  auto rows = DarkRows(shot.copy(area.left, 20, 200, h - 20), 0, 200);
  // The copy starts 20 pixels down, so every row is offset by 20. The first line may start up to 4
  // pixels below the rectangle's top, and the last must come within 16 pixels of its bottom, about
  // one line.
  EXPECT_LE(rows.first, area.top - 20 + 4);
  EXPECT_GE(rows.second, area.bottom - 20 - 16);
  // ...and nothing below it (left of the OK button) nor right of it.
  EXPECT_EQ(CountDark(shot, area.left, area.bottom, 290, h), 0);
  EXPECT_EQ(CountDark(shot, area.right, 20, w, 85), 0);
  // The box keeps its template size: 258 x 79 dialog units.
  EXPECT_NEAR(w, 387, 2);
  EXPECT_NEAR(h, 128, 2);
}

TEST_F(MessageBox, ShowResultMessageShowsTheEnglishTextAndDisablesTheToolBar) {
  // Makes result messages appear in this message box. The toolbar is registered so the box can
  // take it as owner.
  InstallMessageBoxUi();
  HostWindow toolBar(100, 100);
  ui::RegisterAppWindow(ui::AppWindow::ToolBar, &toolBar);
  std::wstring shown;
  bool toolBarEnabledMeanwhile = true;
  CWnd* owner = nullptr;
  // Captures, while the box is open, its text, whether the toolbar is enabled and the box's
  // parent.
  ui::SetModalAnswer([&](ui::ModalRequest& request) -> INT_PTR {
    shown = static_cast<CMyMessageBox*>(request.window)->GetText();
    toolBarEnabledMeanwhile = toolBar.IsWindowEnabled();
    owner = static_cast<CDialog*>(request.window)->m_pParentWnd;
    return IDOK;
  });
  ShowResultMessage(nullptr, NB_PLAYER_E_PREVIEW);
  // German has no entry for this code's key, so the English text is shown.
  EXPECT_EQ(shown, L"The preview could not start.");
  EXPECT_FALSE(toolBarEnabledMeanwhile);
  // The toolbar is disabled only while the box is up and is enabled again after it closes.
  EXPECT_TRUE(toolBar.IsWindowEnabled());
  EXPECT_EQ(owner, &toolBar);
  ui::UnregisterAppWindow(ui::AppWindow::ToolBar, &toolBar);
}

// ---- Buttons ------------------------------------------------------------------------

TEST(CaptionLayout, PerLanguage) {
  struct Case {
    int language;
    int control;
    int x, y;
  };
  const Case cases[] = {
      {0x09, 1057, 57, -1}, {0x07, 1057, 56, 4}, {0x07, 1059, 57, -1}, {0x0a, 1057, 56, 4},
      {0x11, 1057, 56, 4},  {0x16, 1057, 56, 4}, {0x08, 1057, 56, 4},  {0x08, 1059, 56, 4},
      {0x0c, 1059, 56, 4},  {0x19, 1059, 56, 4}, {0x19, 1000, 57, -1}, {0x0c, 1058, 57, -1},
  };
  // In these cases every pair gets one of two placements: (57, -1), the single centred line, or
  // (56, 4), the word-wrapped caption that the image-button test draws.
  for (const Case& c : cases) {
    CaptionPlacement p = ToolBarCaptionPlacement(c.language, c.control);
    EXPECT_EQ(p.x, c.x) << c.language << "/" << c.control;
    EXPECT_EQ(p.y, c.y) << c.language << "/" << c.control;
  }
  // Caption sizes in points depend only on the language identifier; the sheet button, the tab
  // button and the capture button each have their own mapping.
  EXPECT_EQ(CBitmapButtonEx::CaptionPoints(0x09), 9);
  EXPECT_EQ(CBitmapButtonEx::CaptionPoints(0x07), 7);
  EXPECT_EQ(CBitmapButtonEx::CaptionPoints(0x0a), 7);
  EXPECT_EQ(CBitmapButtonEx::CaptionPoints(0x19), 7);
  EXPECT_EQ(CBitmapButtonEx::CaptionPoints(0x0c), 6);
  EXPECT_EQ(CTabButton::CaptionPoints(0x07), 6);
  EXPECT_EQ(CTabButton::CaptionPoints(0x1b), 6);
  EXPECT_EQ(CTabButton::CaptionPoints(0x0c), 9);
  EXPECT_EQ(CaptureButtonFontPoints(0x15), 10);
  EXPECT_EQ(CaptureButtonFontPoints(0x09), 12);
}

TEST_F(ControlsGui, ImageButtonCaptionFromX57IsOneCentredLine) {
  HostWindow host(300, 100);
  CButtonPNG button;
  ASSERT_TRUE(button.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 229, 47), &host, 1000));
  ASSERT_TRUE(button.LoadIcon(res::IDP_CAPTURE_RECORD));
  button.SetCaption(L"Capture & Record");
  QImage image = RenderDrawItem(button, 0, 229, 47);
  // Rows are measured only from x 57 rightwards, so the icon on the left does not count.
  auto rows = DarkRows(image, 57, 229);
  ASSERT_GE(rows.first, 0);
  // The middle of the dark rows must be within 3 pixels of 23.5, the centre of the 47-pixel
  // height.
  EXPECT_NEAR((rows.first + rows.second) / 2.0, 23.5, 3.0);
  EXPECT_LT(rows.second - rows.first, 22);  // one line of a 12-point font
  EXPECT_EQ(CountDark(image, 50, 0, 56, 47), 0);  // nothing left of x 57 but the icon
  EXPECT_GT(CountDark(image, 15, 8, 47, 40, 450), 0);  // the icon at (15, h/2 - 16)

  // Word-wrapped from (56, 4): the caption starts near the top.
  button.SetTextPosition(56, 4);
  button.SetCaption(L"Visitenkarten und Kontakte erkennen");
  image = RenderDrawItem(button, 0, 229, 47);
  rows = DarkRows(image, 56, 229);
  EXPECT_LE(rows.first, 8);
  EXPECT_GT(rows.second - rows.first, 22);  // two lines
}

TEST_F(ControlsGui, ImageButtonWithoutIconStillDrawsBackgroundAndCaption) {
  HostWindow host(300, 100);
  CButtonPNG button;
  ASSERT_TRUE(button.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 160, 40), &host, 1002));
  // LoadIcon(9999) fails here and leaves no normal icon, and drawing must still work without one.
  EXPECT_FALSE(button.LoadIcon(9999));
  EXPECT_FALSE(button.HasIcon(CButtonPNG::IconSlot::Normal));
  button.SetCaption(L"Capture");
  // (-1, -1) centres the caption, as the dark pixels between x 40 and 120 confirm.
  button.SetTextPosition(-1, -1);
  QImage normal = RenderDrawItem(button, 0, 160, 40);
  EXPECT_GT(CountDark(normal, 40, 5, 120, 35), 0);  // centred caption
  EXPECT_EQ(CountDark(normal, 0, 5, 40, 35), 0);    // no icon
  // Each state has its own background.
  QImage pressed = RenderDrawItem(button, ODS_SELECTED, 160, 40);
  QImage focused = RenderDrawItem(button, ODS_FOCUS, 160, 40);
  QImage disabled = RenderDrawItem(button, ODS_DISABLED, 160, 40);
  const QPoint p(20, 20);
  EXPECT_NE(normal.pixel(p), pressed.pixel(p));
  EXPECT_NE(normal.pixel(p), focused.pixel(p));
  EXPECT_NE(normal.pixel(p), disabled.pixel(p));
  EXPECT_NE(pressed.pixel(p), focused.pixel(p));
  EXPECT_EQ(RenderDrawItem(button, ODS_SELECTED | ODS_FOCUS, 160, 40), pressed);  // pressed wins
}

// Disabled, the icon fades and the caption greys (the background alone
// hardly differs from the normal one), so the capture window's buttons look
// unavailable while it records.
TEST_F(ControlsGui, DisabledImageButtonFadesItsIconAndCaption) {
  HostWindow host(300, 100);
  CButtonPNG button;
  ASSERT_TRUE(button.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 160, 40), &host, 1003));
  ASSERT_TRUE(button.LoadIcon(res::IDP_SETTING));
  button.SetCaption(L"Settings");
  const QImage normal = RenderDrawItem(button, 0, 160, 40);
  const QImage disabled = RenderDrawItem(button, ODS_DISABLED, 160, 40);
  // The caption region starts at x 57, right of the icon; when disabled it must hold no dark
  // pixels at all.
  const int captionNormal = CountDark(normal, 57, 5, 160, 35);
  ASSERT_GT(captionNormal, 0);
  EXPECT_EQ(CountDark(disabled, 57, 5, 160, 35), 0) << "the caption is grey";
  const int iconNormal = CountDark(normal, 15, 4, 47, 36, 450);
  ASSERT_GT(iconNormal, 0);
  // When disabled, the icon region must have fewer than half the dark pixels it has normally.
  EXPECT_LT(CountDark(disabled, 15, 4, 47, 36, 450), iconNormal / 2) << "the icon is faded";
}

TEST_F(ControlsGui, TwoStateButtonShowsOneOfTwoIcons) {
  HostWindow host(300, 100);
  CButtonPNG button;
  ASSERT_TRUE(button.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 160, 40), &host, 1001));
  ASSERT_TRUE(button.LoadIcon(res::IDP_RECORD));
  ASSERT_TRUE(button.LoadIcon(res::IDP_RECORDING, CButtonPNG::IconSlot::Alternate));
  QImage plain = RenderDrawItem(button, 0, 160, 40);
  // With two-state mode on and the state on, the drawing equals the plain one. Switching the state
  // off changes the pixel at (31, 20), so a different icon is drawn.
  button.SetTwoStateMode(true);
  button.SetTwoStateOn(true);
  EXPECT_EQ(RenderDrawItem(button, 0, 160, 40), plain);
  button.SetTwoStateOn(false);
  QImage off = RenderDrawItem(button, 0, 160, 40);
  EXPECT_NE(off.pixel(31, 20), plain.pixel(31, 20));  // the dot's centre
}

TEST_F(ControlsGui, SheetButtonCentresTwoLinesAndTakesFocusColours) {
  HostWindow host(200, 100);
  CBitmapButtonEx button;
  ASSERT_TRUE(button.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 67, 40), &host, 10));
  button.SetCaption(L"Restore defaults");
  QImage image = RenderDrawItem(button, 0, 67, 40);
  // Rows span the whole 67-pixel width. More than 12 rows means the caption wrapped onto two
  // lines, centred within 3 pixels of the 20-pixel middle.
  auto rows = DarkRows(image, 0, 67);
  ASSERT_GE(rows.first, 0);
  EXPECT_GT(rows.second - rows.first, 12);  // two lines
  EXPECT_NEAR((rows.first + rows.second) / 2.0, 20.0, 3.0);
  // Pressed: the caption moves one pixel right and down.
  QImage pressed = RenderDrawItem(button, ODS_SELECTED, 67, 40);
  // Only the first row is compared, since a one-pixel shift right does not change which rows are
  // dark.
  EXPECT_EQ(DarkRows(pressed, 0, 67).first, rows.first + 1);

  button.SendMessage(WM_SETFOCUS);
  EXPECT_EQ(button.GetTextColor(), RGB(0, 0, 153));
  button.SendMessage(WM_KILLFOCUS);
  EXPECT_EQ(button.GetTextColor(), 0u);
  // Focus messages change the text colour but do not start mouse tracking.
  EXPECT_FALSE(button.IsTracking());
}

// The pointer moving across three sheet buttons takes the focus (and with it
// the focus picture) along: each button asks for a leave notification once.
TEST_F(ControlsGui, PointerMovesTheFocusAcrossSheetButtons) {
  HostWindow host(300, 100);
  CBitmapButtonEx buttons[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(buttons[i].Create(L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW,
                                  CRect(i * 70, 0, i * 70 + 67, 21), &host, 10 + i));
  }
  host.SetForegroundWindow();
  host.GetWidget()->activateWindow();  // offscreen windows are active only when asked
  ui::ProcessPendingMessages();
  for (int i = 0; i < 3; ++i) {
    // A hit test at a point inside button i makes it start tracking and take the focus, so the
    // previous button loses its focus colour.
    buttons[i].SendMessage(WM_NCHITTEST, 0, MAKELPARAM(i * 70 + 5, 5));
    EXPECT_TRUE(buttons[i].IsTracking()) << i;
    EXPECT_EQ(GetFocus(), buttons[i].m_hWnd) << i;
    EXPECT_EQ(buttons[i].GetTextColor(), RGB(0, 0, 153)) << i;
    if (i > 0) {
      EXPECT_EQ(buttons[i - 1].GetTextColor(), 0u) << i;
    }
    // WM_MOUSELEAVE ends the tracking, so the next button's hit test starts a fresh request.
    buttons[i].SendMessage(WM_MOUSELEAVE);
    EXPECT_FALSE(buttons[i].IsTracking()) << i;
  }
}

TEST_F(ControlsGui, FocusedTabShowsTheFocusPictureWhetherActiveOrNot) {
  HostWindow host(300, 100);
  CTabButton tab;
  ASSERT_TRUE(tab.Create(L"", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, CRect(0, 0, 122, 21), &host, 1055));
  tab.SetCaption(L"General");
  tab.SetActive(true);
  QImage activeFocused = RenderDrawItem(tab, ODS_FOCUS, 122, 21);
  QImage active = RenderDrawItem(tab, 0, 122, 21);
  tab.SetActive(false);
  QImage inactiveFocused = RenderDrawItem(tab, ODS_FOCUS, 122, 21);
  QImage inactive = RenderDrawItem(tab, 0, 122, 21);
  // With focus, active and inactive tabs draw the same picture; without focus the two states
  // differ.
  EXPECT_EQ(activeFocused, inactiveFocused);
  EXPECT_NE(active, inactive);
  EXPECT_NE(active, activeFocused);
  EXPECT_GT(CountDark(active, 30, 4, 92, 20), 0);  // the caption
}

TEST_F(ControlsGui, SliderPaintsItsThumbInFocusColours) {
  HostWindow host(300, 100);
  CCustomSliderCtrl slider;
  ASSERT_TRUE(slider.Create(WS_CHILD | WS_VISIBLE | TBS_NOTICKS, CRect(10, 10, 209, 36), &host, 1036));
  slider.SetRange(0, 100);
  slider.SetPos(50);
  QImage normal = Grab(slider);
  // The thumb is 20 pixels high; the sampled point lies in its fill, 5 right of its left edge and
  // 7 below its top.
  const CRect thumb = slider.ThumbRect();
  ASSERT_FALSE(thumb.IsRectEmpty());
  EXPECT_EQ(thumb.Height(), 20);
  const QPoint fill(thumb.left + 5, thumb.top + 7);
  EXPECT_EQ(QColor(normal.pixel(fill)), QColor(192, 192, 192));
  slider.SendMessage(WM_SETFOCUS);
  EXPECT_TRUE(slider.HasFocusColours());
  QImage focused = Grab(slider);
  // Focus turns the fill from plain grey (192, 192, 192) to (160, 160, 192); losing focus restores
  // the grey.
  EXPECT_EQ(QColor(focused.pixel(fill)), QColor(160, 160, 192));
  slider.SendMessage(WM_KILLFOCUS);
  EXPECT_EQ(QColor(Grab(slider).pixel(fill)), QColor(192, 192, 192));
}

TEST_F(ControlsGui, PictureStaticStretchesItsPicture) {
  HostWindow host(300, 100);
  CMyPicStatic big, empty;
  ASSERT_TRUE(big.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 112, 48), &host, 1085));
  ASSERT_TRUE(empty.Create(L"", WS_CHILD | WS_VISIBLE, CRect(120, 0, 232, 48), &host, 1086));
  ASSERT_TRUE(big.LoadPng(res::IDP_FLIP_HORIZONTAL));
  EXPECT_FALSE(empty.LoadPng(9999));
  QImage shot = Grab(big);
  QImage source;
  ASSERT_TRUE(source.loadFromData(res::ResourceBytes("PNG", res::IDP_FLIP_HORIZONTAL), "PNG"));
  // A point of the solid triangle at (14, 12) lands at (28, 24) at double size.
  QColor want = source.pixelColor(14, 12);
  QColor got = shot.pixelColor(28, 24);
  // Red and blue within 12 of the source allow for smoothing when the picture is stretched.
  EXPECT_NEAR(got.red(), want.red(), 12);
  EXPECT_NEAR(got.blue(), want.blue(), 12);
  // Never loaded: nothing of its own, all one background colour.
  QImage blank = Grab(empty);
  EXPECT_EQ(blank.pixel(5, 5), blank.pixel(100, 40));
  EXPECT_EQ(blank.pixel(5, 5), blank.pixel(56, 24));
}

// ---- Thumbnail lists ----------------------------------------------------------------

class TestPreviewList : public CNBPreviewListCtrl {
 public:
  // Sets the selected index directly, so a test can select an item without clicking.
  void Select(int index) { m_nSelected = index; }
};

class ThumbnailList : public ControlsGui {
 protected:
  void Make(int width, int height) {
    // Created hidden, initialised, then shown, so the first paint comes after Initialise.
    ASSERT_TRUE(list_.Create(0x50814005 & ~WS_VISIBLE, CRect(0, 0, width, height), &host_, 1));
    list_.Initialise();
    list_.ShowWindow(SW_SHOW);
  }
  // Pumps messages and waits up to 20 ms for the loader between checks; returns false if the item
  // has not reached the state after 500 rounds.
  bool WaitForState(int index, int state) {
    for (int i = 0; i < 500; ++i) {
      ui::ProcessPendingMessages();
      if (list_.ItemState(index) == state) return true;
      thumbnail_loader::WaitIdle(20);
    }
    return false;
  }
  HostWindow host_{400, 600};
  TestPreviewList list_;
};

TEST_F(ThumbnailList, ManyPhotosShowPlaceholdersAndLoadOnlyWhatIsDrawn) {
  auto photos = zorcam::testing::MakeTempDir("photos");
  QImage photo(64, 48, QImage::Format_RGB32);
  photo.fill(QColor(200, 60, 60));
  // 300 small photos, named with the numbers 10000 to 10299.
  for (int i = 0; i < 300; ++i) {
    photo.save(QString::fromStdString((photos / ("Photo_" + std::to_string(10000 + i) + ".jpg")).string()), "JPG");
  }
  Make(140, 459);
  list_.SetFolders(photos.wstring(), L"/nonexistent");
  // Records exist at once for all 300 files, each in the not-loaded state until it is drawn.
  EXPECT_EQ(list_.ItemRecordCount(), 300);
  EXPECT_EQ(list_.GetItemCount(), 300);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(list_.ItemState(i), kItemNotLoaded) << i;
  Grab(list_);  // one paint: only the visible items are drawn and queued
  // Waits up to 20 seconds for the loader to finish whatever the paint queued.
  ASSERT_TRUE(thumbnail_loader::WaitIdle(20000));
  int loaded = 0;
  for (int i = 0; i < 300; ++i) loaded += list_.ItemState(i) == kItemLoaded;
  EXPECT_GT(loaded, 0);
  // Between 1 and 39 loaded shows that only the items visible in the 459-pixel-high list were
  // loaded, starting with the first.
  EXPECT_LT(loaded, 40);
  EXPECT_EQ(list_.ItemState(0), kItemLoaded);
  // The last item is far below the visible area, so it has not been loaded.
  EXPECT_EQ(list_.ItemState(299), kItemNotLoaded);
  list_.EnsureVisible(299, FALSE);
  Grab(list_);
  // Scrolling the last item into view and painting again queues it and loads it.
  EXPECT_TRUE(WaitForState(299, kItemLoaded));
  // Reloading while some are queued abandons them; nothing leaks (see the
  // loader's own tests for the counts).
  list_.SetFolders(photos.wstring(), L"/nonexistent");
  // The second SetFolders rebuilds the same 300 records.
  EXPECT_EQ(list_.ItemRecordCount(), 300);
}

TEST_F(ThumbnailList, DoubleClickOnAFileDeletedOutsideReloads) {
  auto photos = zorcam::testing::MakeTempDir("photos");
  QImage photo(64, 48, QImage::Format_RGB32);
  photo.fill(Qt::darkGreen);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) photo.save(QString::fromStdString((photos / name).string()), "JPG");
  Make(140, 300);
  list_.SetFolders(photos.wstring(), photos.wstring());
  ASSERT_EQ(list_.ItemRecordCount(), 3);
  const std::wstring victim = *list_.ItemPath(1);
  std::filesystem::remove(victim);
  // The double-clicked file no longer exists, so the list reloads from disk and ends with two
  // records.
  list_.OnItemDoubleClick(1, victim);
  EXPECT_EQ(list_.ItemRecordCount(), 2);
}

TEST_F(ThumbnailList, DeleteSelectedRemovesTheFileAndKeepsTheIndex) {
  auto photos = zorcam::testing::MakeTempDir("photos");
  QImage photo(64, 48, QImage::Format_RGB32);
  photo.fill(Qt::blue);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) photo.save(QString::fromStdString((photos / name).string()), "JPG");
  Make(140, 300);
  list_.SetFolders(photos.wstring(), photos.wstring());
  EXPECT_EQ(list_.DeleteSelected(), S_OK);  // nothing selected: nothing happens
  EXPECT_EQ(list_.ItemRecordCount(), 3);
  list_.Select(1);
  const std::wstring victim = *list_.ItemPath(1);
  // Deleting item 1 removes both its file and its record. The selection stays at index 1, which
  // now holds the next record.
  EXPECT_EQ(list_.DeleteSelected(), S_OK);
  EXPECT_FALSE(std::filesystem::exists(victim));
  EXPECT_EQ(list_.ItemRecordCount(), 2);
  EXPECT_EQ(list_.GetSelectedIndex(), 1);
}

TEST_F(ControlsGui, EffectListAsksTheEffectManagerAndPublishes) {
  HostWindow host(400, 400);
  CNBEffectListCtrl list;
  ASSERT_TRUE(list.Create(0x50804005, CRect(15, 55, 355, 375), &host, 1));
  list.Initialise();
  // The two entries come from the fake's list, in this order.
  effects_.list = {{0x40000, L"/covers/a.bmp"}, {0x40001, L"/covers/USERSC1.bmp"}};
  list.m_strLayerName = L"Thumbnail\\ScreenCover";
  list.m_strKey = L"Effect/CurrentCoverEffect";
  std::vector<std::pair<std::wstring, int>> published;
  CNBEffectListCtrl::SetPublisher([&](const std::wstring& key, int value) { published.emplace_back(key, value); });
  EXPECT_EQ(list.LoadItems(), S_OK);
  ASSERT_EQ(list.ItemRecordCount(), 2);
  EXPECT_EQ(*list.ItemPath(1), L"/covers/USERSC1.bmp");
  POINT before{};
  ASSERT_TRUE(list.GetItemPosition(1, &before));
  // AfterLoad moves item 1 by (9, 14) from where LoadItems placed it.
  list.AfterLoad();
  POINT after{};
  ASSERT_TRUE(list.GetItemPosition(1, &after));
  EXPECT_EQ(after.x, before.x + 9);
  EXPECT_EQ(after.y, before.y + 14);
  // Clicking item 1 publishes exactly once, with value 1.
  list.OnItemClick(1, L"/covers/USERSC1.bmp");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].second, 1);
  // Without a player manager there is nothing to list.
  SetEffectManagerSource({});
  std::vector<std::wstring> none;
  EXPECT_EQ(list.EnumerateItems(none), NIMBO_E_FAIL);
  // The publisher is set on the class, not on this list, and refers to the local vector, so it is
  // cleared before the test returns.
  CNBEffectListCtrl::SetPublisher({});
}

}  // namespace

// Dialogs from templates, modal loops and the seam tests answer them with.
#include <QTest>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui_test_support.h"

using uitest::RecordingWnd;
using uitest::WaitUntil;

namespace {

// Both ids are registered before each test. 4242 is never registered.
constexpr UINT kTemplate = 9100;
constexpr UINT kNested = 9101;

// The templates are registered before each test, so DoModal and Create can find them by id.
void RegisterTemplates() {
  ui::DialogTemplate t;
  t.id = kTemplate;
  t.size = SIZE{160, 80};
  t.caption = L"Check";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // The rectangles are in dialog units and are converted to pixels when created. Cancel lacks
  // WS_VISIBLE and starts hidden. WS_GROUP on "On" and again on OK makes On and Off one radio
  // group.
  t.controls = {
      {1094, WC_STATIC, RECT{8, 8, 150, 20}, WS_VISIBLE, L"Intro"},
      {1095, WC_BUTTON, RECT{8, 24, 150, 34}, WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP, L"Do not show"},
      {1096, WC_BUTTON, RECT{8, 36, 80, 46}, WS_VISIBLE | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, L"On"},
      {1097, WC_BUTTON, RECT{84, 36, 150, 46}, WS_VISIBLE | BS_AUTORADIOBUTTON, L"Off"},
      {IDOK, WC_BUTTON, RECT{100, 60, 150, 74}, WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, L"OK"},
      {IDCANCEL, WC_BUTTON, RECT{40, 60, 90, 74}, BS_PUSHBUTTON, L"Cancel"},
  };
  ui::RegisterDialogTemplate(t);
  ui::DialogTemplate n;
  n.id = kNested;
  n.size = SIZE{60, 30};
  n.controls = {{IDOK, WC_BUTTON, RECT{5, 5, 55, 20}, WS_VISIBLE, L"OK"}};
  ui::RegisterDialogTemplate(n);
}

class DialogTest : public uitest::UiTest {
 protected:
  void SetUp() override { RegisterTemplates(); }
};

// Binds three buttons by id in DoDataExchange. The members are usable only after the base
// OnInitDialog has run that exchange.
class CheckDialog : public CDialog {
 public:
  CheckDialog(CWnd* parent = nullptr) : CDialog(kTemplate, parent) {}
  CButton dontShow, radioOn, radioOff;
  int inits = 0;
  int dontShowClicks = 0;
  BOOL OnInitDialog() override {
    ++inits;
    CDialog::OnInitDialog();
    radioOn.SetCheck(BST_CHECKED);
    // The handler is added during init, so it exists only while the dialog window does. inits
    // shows that init ran once.
    OnCommandId(1095, BN_CLICKED, [this] { ++dontShowClicks; });
    return TRUE;
  }
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, 1095, dontShow);
    DDX_Control(dx, 1096, radioOn);
    DDX_Control(dx, 1097, radioOff);
  }
};

TEST_F(DialogTest, TemplateMakesItsControlsInPixelsAndBindsThemOnce) {
  CheckDialog dlg;
  ui::ModalRequest seen;
  // The answer runs inside the modal loop while the dialog is alive. Its return value ends the
  // dialog.
  ui::SetModalAnswer([&](ui::ModalRequest& r) {
    seen = r;
    CWnd* intro = dlg.GetDlgItem(1094);
    EXPECT_NE(intro, nullptr);
    if (intro) {
      EXPECT_EQ(intro->GetWindowText(), L"Intro");
      RECT rc;
      intro->GetClientRect(&rc);
      // 8-point base units: 1.5 pixels per horizontal unit, 1.625 per vertical unit.
      EXPECT_EQ(rc.right, 213);  // (150 - 8) * 1.5
      EXPECT_EQ(rc.bottom, 20);  // 20 * 1.625 - 8 * 1.625 = 32.5 - 13, rounded per edge
    }
    RECT client;
    dlg.GetClientRect(&client);
    // The 160 x 80 unit client becomes 160 * 1.5 = 240 by 80 * 1.625 = 130 pixels.
    EXPECT_EQ(client.right, 240);
    EXPECT_EQ(client.bottom, 130);
    EXPECT_EQ(dlg.radioOn.GetCheck(), BST_CHECKED);
    // FromHandle gives back the bound member object itself.
    EXPECT_EQ(CWnd::FromHandle(dlg.radioOff.m_hWnd), &dlg.radioOff);
    EXPECT_FALSE(dlg.GetDlgItem(IDCANCEL)->IsWindowVisible());
    return IDOK;
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(seen.kind, ui::ModalRequest::Kind::Dialog);
  EXPECT_EQ(seen.templateId, kTemplate);
  EXPECT_EQ(dlg.inits, 1);
  // Once DoModal returns, the dialog and its bound controls have no window handle.
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  EXPECT_EQ(dlg.dontShow.m_hWnd, nullptr);  // the bound controls went with the window
}

TEST_F(DialogTest, ModalResultsComeFromClicksKeysAndTheAnswer) {
  struct Case {
    const char* name;
    std::function<INT_PTR(CheckDialog&)> act;
    INT_PTR expected;
  };
  // Cases returning kModalKeepOpen leave the result to what their action did to the dialog.
  const Case cases[] = {
      {"OK button", [](CheckDialog& d) { d.GetDlgItem(IDOK)->SendMessage(BM_CLICK); return ui::kModalKeepOpen; }, IDOK},
      {"answer value", [](CheckDialog&) -> INT_PTR { return IDCANCEL; }, IDCANCEL},
      {"Escape key",
       [](CheckDialog& d) {
         QTest::keyClick(d.GetDlgItem(1095)->GetWidget(), Qt::Key_Escape);
         return ui::kModalKeepOpen;
       },
       IDCANCEL},
      {"Return key",
       [](CheckDialog& d) {
         QTest::keyClick(d.GetDlgItem(1095)->GetWidget(), Qt::Key_Return);
         return ui::kModalKeepOpen;
       },
       IDOK},
      {"close box", [](CheckDialog& d) { d.SendMessage(WM_SYSCOMMAND, SC_CLOSE); return ui::kModalKeepOpen; }, IDCANCEL},
      {"EndDialog", [](CheckDialog& d) { ::EndDialog(d.m_hWnd, 77); return INT_PTR{5}; }, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckDialog dlg;
    // Each case uses a new dialog with its own answer.
    ui::SetModalAnswer([&](ui::ModalRequest&) { return c.act(dlg); });
    EXPECT_EQ(dlg.DoModal(), c.expected);
  }
}

TEST_F(DialogTest, OwnerIsDisabledWhileModalAndMessagesKeepFlowing) {
  RecordingWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, WC_WINDOW, L"owner", WS_POPUP | WS_VISIBLE, RECT{0, 0, 100, 100}, nullptr, 0));
  CheckDialog dlg(&owner);
  bool ownerEnabledInside = true;
  int depthInside = 0;
  // Posted before DoModal, this message is delivered by the modal loop's pumping, which the answer
  // waits for.
  owner.PostMessage(WM_USER + 7, 0x8740007e, 0);
  ui::SetModalAnswer([&](ui::ModalRequest& r) -> INT_PTR {
    if (r.templateId == kNested) {
      // Inside the nested dialog the depth counts both open dialogs: 2.
      depthInside = ui::ModalDepth();
      return IDOK;
    }
    ownerEnabledInside = owner.IsWindowEnabled();
    // Posted before the loop: handled by the modal loop.
    EXPECT_TRUE(WaitUntil([&] { return owner.Count(WM_USER + 7) == 1; }));
    // A second dialog on top of the first.
    CDialog nested(kNested, &dlg);
    EXPECT_EQ(nested.DoModal(), IDOK);
    EXPECT_TRUE(dlg.IsWindowEnabled());  // re-enabled when the nested one closed
    return IDCANCEL;
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(ownerEnabledInside);
  EXPECT_EQ(depthInside, 2);
  EXPECT_TRUE(owner.IsWindowEnabled());
  EXPECT_EQ(ui::ModalDepth(), 0);
  owner.DestroyWindow();
}

TEST_F(DialogTest, ClicksReachCommandHandlersAndRadiosExcludeEachOther) {
  CheckDialog dlg;
  ui::SetModalAnswer([&](ui::ModalRequest&) {
    QTest::mouseClick(dlg.dontShow.GetWidget(), Qt::LeftButton);
    EXPECT_EQ(dlg.dontShowClicks, 1);
    EXPECT_EQ(dlg.dontShow.GetCheck(), BST_CHECKED);
    QTest::mouseClick(dlg.radioOff.GetWidget(), Qt::LeftButton);
    EXPECT_EQ(dlg.radioOff.GetCheck(), BST_CHECKED);
    EXPECT_EQ(dlg.radioOn.GetCheck(), BST_UNCHECKED);
    int value = -2;
    CDataExchange save(&dlg, TRUE);
    // Saving a radio group yields the checked button's index in the group. On is 0 and Off is 1,
    // so 1. The -2 shows the value was overwritten.
    DDX_Radio(&save, 1096, value);
    EXPECT_EQ(value, 1);
    return IDOK;
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(DialogTest, MissingTemplateFailsWithoutALoop) {
  CDialog dlg(4242);
  // An unregistered template returns -1 from DoModal, and Create fails.
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_FALSE(dlg.Create(4242));
}

TEST_F(DialogTest, ModelessDialogHidesOnEndAndCanBeDestroyed) {
  CheckDialog dlg;
  ASSERT_TRUE(dlg.Create(kTemplate));
  dlg.ShowWindow(SW_SHOW);
  EXPECT_TRUE(dlg.IsWindowVisible());
  // For a modeless dialog, OK only hides the window. It stays valid until DestroyWindow.
  dlg.GetDlgItem(IDOK)->SendMessage(BM_CLICK);
  EXPECT_FALSE(dlg.IsWindowVisible());
  EXPECT_TRUE(IsWindow(dlg.m_hWnd));
  EXPECT_TRUE(dlg.DestroyWindow());
}

}  // namespace

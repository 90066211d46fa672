// Property sheets: page switching through the tab control, the help flags,
// the buttons' effect on the pages, modal and modeless sheets.
#include "ui/propsheet.h"
#include "ui_test_support.h"

using uitest::WaitUntil;

namespace {

class Page : public CPropertyPage {
 public:
  explicit Page(UINT id) : CPropertyPage(id) {}
  int inits = 0, activations = 0, applies = 0, cancels = 0;
  // When true, OnKillActive returns FALSE; the tests expect this to keep the sheet on this page.
  bool refuseLeave = false;
  BOOL OnInitDialog() override {
    ++inits;
    // The base call keeps the default initialization; the counter only records that the page
    // window was created.
    return CPropertyPage::OnInitDialog();
  }
  BOOL OnSetActive() override {
    ++activations;
    return TRUE;
  }
  BOOL OnKillActive() override { return refuseLeave ? FALSE : TRUE; }
  BOOL OnApply() override {
    ++applies;
    return TRUE;
  }
  void OnCancel() override { ++cancels; }
};

class PropSheetTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    // Registers one template per page id before any sheet builds a page window, each with a single
    // static control whose id is 1000 plus the page id, e.g. 10201 for 9201.
    for (UINT id : {9201u, 9202u, 9203u}) {
      ui::DialogTemplate t;
      t.id = id;
      t.size = SIZE{200, 150};
      t.caption = L"Page " + std::to_wstring(id);
      t.controls = {{1000 + id, WC_STATIC, RECT{5, 5, 100, 20}, WS_VISIBLE, L"content"}};
      ui::RegisterDialogTemplate(t);
    }
  }
  // gtest builds a new fixture for each test, so every test starts with zeroed counters and pages
  // without windows.
  Page a{9201}, b{9202}, c{9203};
};

TEST_F(PropSheetTest, TabFocusSwitchesPagesCreatingEachOnce) {
  CPropertySheet sheet(L"Settings");
  // Clearing the help flag on the sheet and on each page is what removes the Help button checked
  // below.
  sheet.m_psh.dwFlags &= ~PSH_HASHELP;
  for (Page* p : {&a, &b, &c}) {
    p->m_psp.dwFlags &= ~PSP_HASHELP;
    sheet.AddPage(p);
  }
  ASSERT_TRUE(sheet.Create(nullptr));
  EXPECT_EQ(sheet.GetDlgItem(IDHELP), nullptr);  // no help button once the flag is cleared
  ASSERT_NE(sheet.GetDlgItem(IDOK), nullptr);
  CTabCtrl* tab = sheet.GetTabControl();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->GetItemCount(), 3);
  EXPECT_EQ(sheet.SendMessage(PSM_GETTABCONTROL), reinterpret_cast<LRESULT>(tab->m_hWnd));
  EXPECT_NE(a.m_hWnd, nullptr);
  // After Create, only the first, active page has a window.
  EXPECT_EQ(b.m_hWnd, nullptr);  // pages are made when first shown

  tab->SendMessage(TCM_SETCURFOCUS, 2);
  EXPECT_EQ(sheet.GetActiveIndex(), 2);
  EXPECT_EQ(sheet.GetActivePage(), &c);
  ASSERT_NE(c.m_hWnd, nullptr);
  EXPECT_TRUE(c.IsWindowVisible());
  EXPECT_FALSE(a.IsWindowVisible());
  EXPECT_EQ(b.m_hWnd, nullptr);
  EXPECT_EQ(c.GetParent(), &sheet);

  // Going to page 0 and back to 2 reuses c's window, so inits stays 1 while each activation
  // counts, giving 2.
  tab->SetCurFocus(0);
  tab->SetCurFocus(2);
  EXPECT_EQ(c.inits, 1);
  EXPECT_EQ(c.activations, 2);

  c.refuseLeave = true;  // a page that refuses to be left keeps the sheet on it
  // This switch is refused, so both the active index and the tab's selection stay at 2.
  tab->SetCurFocus(1);
  EXPECT_EQ(sheet.GetActiveIndex(), 2);
  EXPECT_EQ(tab->GetCurSel(), 2);
  sheet.DestroyWindow();
  // Destroying the sheet also destroys the page windows it created.
  EXPECT_EQ(c.m_hWnd, nullptr);
}

TEST_F(PropSheetTest, ButtonsApplyOrCancelTheMadePagesAndEndTheModalSheet) {
  struct Case {
    const char* name;
    int button;
    INT_PTR result;
    int applies, cancels;
  };
  // Each case gives the button to click, the value DoModal must return, and the applies and
  // cancels page 1 must see.
  const Case cases[] = {{"OK", IDOK, IDOK, 1, 0}, {"Cancel", IDCANCEL, IDCANCEL, 0, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Page p1(9201), p2(9202);
    CPropertySheet sheet(L"Sheet");
    sheet.AddPage(&p1);
    sheet.AddPage(&p2);
    ui::ModalRequest::Kind kind{};
    // The modal seam calls this once the sheet is up; it clicks the button itself and returns
    // kModalKeepOpen, so the click alone ends the modal loop.
    ui::SetModalAnswer([&](ui::ModalRequest& r) {
      kind = r.kind;
      sheet.GetDlgItem(k.button)->SendMessage(BM_CLICK);
      return ui::kModalKeepOpen;
    });
    EXPECT_EQ(sheet.DoModal(), k.result);
    EXPECT_EQ(kind, ui::ModalRequest::Kind::PropertySheet);
    EXPECT_EQ(p1.applies, k.applies);
    EXPECT_EQ(p1.cancels, k.cancels);
    // p2's window is never created, so neither of its hooks runs.
    EXPECT_EQ(p2.applies + p2.cancels, 0);  // never shown, never asked
    EXPECT_EQ(sheet.m_hWnd, nullptr);
  }
}

TEST_F(PropSheetTest, ModifiedPageEnablesApplyWhichAppliesAndStaysOpen) {
  CPropertySheet sheet(L"Sheet");
  sheet.AddPage(&a);
  ASSERT_TRUE(sheet.Create(nullptr));
  CWnd* apply = sheet.GetDlgItem(ID_APPLY_NOW);
  ASSERT_NE(apply, nullptr);
  // Apply follows the page's modified flag: disabled at first, enabled by SetModified(TRUE),
  // disabled again after a successful apply.
  EXPECT_FALSE(apply->IsWindowEnabled());
  a.SetModified(TRUE);
  EXPECT_TRUE(apply->IsWindowEnabled());
  apply->SendMessage(BM_CLICK);
  EXPECT_EQ(a.applies, 1);
  EXPECT_FALSE(apply->IsWindowEnabled());
  EXPECT_TRUE(IsWindow(sheet.m_hWnd));
  // The close box counts as Cancel and ends a modeless sheet.
  sheet.SendMessage(WM_CLOSE);
  EXPECT_EQ(a.cancels, 1);
  EXPECT_EQ(sheet.m_hWnd, nullptr);
}

TEST_F(PropSheetTest, RemovedPageLeavesTheSheetAndItsTab) {
  CPropertySheet sheet(L"Sheet");
  sheet.AddPage(&a);
  sheet.AddPage(&b);
  ASSERT_TRUE(sheet.Create(nullptr));
  // Making b active first means removing it forces the sheet back to a.
  sheet.SetActivePage(1);
  sheet.RemovePage(&b);
  EXPECT_EQ(sheet.GetPageCount(), 1);
  EXPECT_EQ(b.m_hWnd, nullptr);
  EXPECT_EQ(sheet.GetTabControl()->GetItemCount(), 1);
  EXPECT_EQ(sheet.GetActivePage(), &a);
  EXPECT_TRUE(a.IsWindowVisible());
  sheet.DestroyWindow();
}

}  // namespace

// The standard controls: list view messages and custom draw, combo box,
// buttons and owner draw, track bar, tab control, static.
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>

#include "ui/controls.h"
#include "ui/gdi.h"
#include "ui_test_support.h"

using uitest::RecordingWnd;
using uitest::WaitUntil;

namespace {

// Each test gets a new visible 420 x 300 popup parent that records the messages it receives, so
// notifications from the child controls made in a test can be read back from parent.log.
class ControlsTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    // Every test builds its controls on this parent, so a failed creation stops the test here
    // rather than in a later, less clear check.
    ASSERT_TRUE(parent.CreateEx(0, WC_WINDOW, L"parent", WS_POPUP | WS_VISIBLE, RECT{0, 0, 420, 300}, nullptr, 0));
  }
  void TearDown() override {
    // The parent is destroyed before the base fixture's TearDown runs.
    parent.DestroyWindow();
    uitest::UiTest::TearDown();
  }
  RecordingWnd parent;
};

// Renders the control's widget into an image, so pixel checks read what the control drew without
// looking at the screen.
QImage Grab(CWnd& w) { return w.GetWidget()->grab().toImage(); }
// Converts a Qt pixel into a COLORREF, dropping alpha, so it compares directly with RGB(...)
// values.
COLORREF At(const QImage& img, int x, int y) {
  QColor c = img.pixelColor(x, y);
  return RGB(static_cast<BYTE>(c.red()), static_cast<BYTE>(c.green()), static_cast<BYTE>(c.blue()));
}

// ---- List view ---------------------------------------------------------------------

TEST_F(ControlsTest, ListViewPlacesItemsInIconCellsAndAnswersItsMessages) {
  CListCtrl list;
  ASSERT_TRUE(list.Create(WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_NOCOLUMNHEADER,
                          RECT{0, 0, 320, 280}, &parent, 1));
  EXPECT_EQ(list.InsertColumn(0, L"Picture", LVCFMT_LEFT, 70), 0);
  list.ModifyStyle(LVS_TYPEMASK, LVS_ICON);
  CImageList images;
  // 55 x 40 images are smaller than the 105 x 75 cells set below, so the cell size, not the image
  // size, decides the positions.
  ASSERT_TRUE(images.Create(55, 40, ILC_COLOR24, 0, 1));
  // SetImageList returns the list it replaced, which is null for a new list.
  EXPECT_EQ(list.SetImageList(&images, LVSIL_NORMAL), nullptr);
  EXPECT_EQ(list.GetImageList(LVSIL_NORMAL), &images);
  list.SetIconSpacing(105, 75);
  // InsertItem returns the index the item went to. Inserting at the end each time gives 0, 1, ...
  // 6.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list.InsertItem(i, L"", 0), i);
  EXPECT_EQ(list.GetItemCount(), 7);

  // Three cells of 105 pixels fit in 320: item 3 starts the second row.
  POINT p0, p1, p3;
  ASSERT_TRUE(list.GetItemPosition(0, &p0));
  ASSERT_TRUE(list.GetItemPosition(1, &p1));
  ASSERT_TRUE(list.GetItemPosition(3, &p3));
  // Three 105-pixel cells take 315 of the 320 pixels, so items 0 to 2 share a row. Item 3 wraps:
  // it has item 0's x and a y one cell height (75) lower.
  EXPECT_EQ(p1.x - p0.x, 105);
  EXPECT_EQ(p1.y, p0.y);
  EXPECT_EQ(p3.x, p0.x);
  EXPECT_EQ(p3.y - p0.y, 75);
  RECT b;
  ASSERT_TRUE(list.GetItemRect(1, &b, LVIR_BOUNDS));
  EXPECT_EQ(b.left, p1.x);
  // The bounds are the cell less 4 pixels each way: 105 - 4 = 101 wide and 75 - 4 = 71 high.
  EXPECT_EQ(b.right - b.left, 101);
  EXPECT_EQ(b.bottom - b.top, 71);

  // Moved items keep their place; the others keep theirs too.
  for (int i = 6; i >= 0; --i) {
    POINT p;
    list.GetItemPosition(i, &p);
    p.x += 9;
    p.y += 14;
    EXPECT_TRUE(list.SetItemPosition(i, p));
  }
  POINT moved;
  list.GetItemPosition(3, &moved);
  EXPECT_EQ(moved.x, p3.x + 9);
  EXPECT_EQ(moved.y, p3.y + 14);

  EXPECT_TRUE(list.DeleteItem(6));
  // After the first delete only indices 0 to 5 exist, so a second delete of 6 and a position query
  // for 6 both fail.
  EXPECT_FALSE(list.DeleteItem(6));
  EXPECT_FALSE(list.GetItemPosition(6, &moved));
  EXPECT_EQ(list.GetItemCount(), 6);
  // A zero mask in wParam lets lParam set every extended style bit. The return value is the
  // previous extended style, which is 0 for a new list.
  EXPECT_EQ(list.SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_SUBITEMIMAGES), 0);
  EXPECT_EQ(list.GetExtendedStyle(), LVS_EX_SUBITEMIMAGES);

  // Both items are set focused and selected. LVS_SINGLESEL and the single focus mean item 4 takes
  // both over from item 2.
  list.SetItemState(2, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  list.SetItemState(4, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 4);  // one focused item at a time
  EXPECT_EQ(list.GetItemState(2, LVIS_SELECTED), 0u);  // single selection
  EXPECT_TRUE(list.DeleteAllItems());
  EXPECT_EQ(list.GetItemCount(), 0);
}

// A list whose items draw themselves, like the thumbnail lists.
class SelfDrawnList : public CListCtrl {
 public:
  // One (draw stage, item spec) pair for each custom-draw notification, in the order received.
  std::vector<std::pair<DWORD, std::uintptr_t>> stages;
  // The rectangle given for each item prepaint, in the order the items were asked.
  std::vector<RECT> itemRects;
  SelfDrawnList() {
    // Custom draw comes back to the control as OCM_NOTIFY. Any other notify code is left to
    // Default.
    OnMessage(OCM_NOTIFY, [this](WPARAM, LPARAM l) -> LRESULT {
      auto* hdr = reinterpret_cast<NMHDR*>(l);
      if (hdr->code != NM_CUSTOMDRAW) return Default();
      auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(l);
      stages.emplace_back(cd->nmcd.dwDrawStage, cd->nmcd.dwItemSpec);
      // Returning CDRF_NOTIFYITEMDRAW at prepaint is what asks for one CDDS_ITEMPREPAINT per item.
      // Without it only the prepaint stage would be recorded.
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
      if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        itemRects.push_back(cd->nmcd.rc);
        CDC* dc = CDC::FromHandle(cd->nmcd.hdc);
        RECT r = cd->nmcd.rc;
        // A 7-pixel inset on each side leaves a strip of background. The test reads left + 3 as
        // white and left + 7 as the fill.
        r.left += 7;
        r.right -= 7;
        dc->FillSolidRect(&r, RGB(200, 10, 10));
        // CDRF_SKIPDEFAULT suppresses the control's own icon and label drawing, so the fill is all
        // that appears inside the item.
        return CDRF_SKIPDEFAULT;
      }
      return CDRF_DODEFAULT;
    });
  }
};

TEST_F(ControlsTest, ListViewCustomDrawAsksPerItemAndSkipsTheDefaultDrawing) {
  SelfDrawnList list;
  // 340 pixels less the scroll bar hold three cells of 105 pixels.
  ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_ICON | LVS_SINGLESEL, RECT{0, 0, 340, 100}, &parent, 1));
  list.SetIconSpacing(105, 75);
  for (int i = 0; i < 6; ++i) list.InsertItem(i, L"label", 0);
  QImage img = Grab(list);
  ASSERT_FALSE(list.stages.empty());
  // The whole-control prepaint comes first, with item spec 0.
  EXPECT_EQ(list.stages.front(), (std::pair<DWORD, std::uintptr_t>{CDDS_PREPAINT, 0}));
  // 100 pixels show the first row and part of the second: items 0..5 are asked.
  std::vector<std::uintptr_t> asked;
  for (auto& s : list.stages)
    if (s.first == CDDS_ITEMPREPAINT) asked.push_back(s.second);
  EXPECT_EQ(asked, (std::vector<std::uintptr_t>{0, 1, 2, 3, 4, 5}));
  RECT r0 = list.itemRects.at(0);
  EXPECT_EQ(At(img, r0.left + 7, r0.top + 5), RGB(200, 10, 10));
  EXPECT_EQ(At(img, r0.left + 3, r0.top + 5), RGB(255, 255, 255));  // left of the item's drawing: background
  // Nothing the default drawing would have added (the label) inside the item.
  EXPECT_EQ(At(img, (r0.left + r0.right) / 2, r0.bottom - 3), RGB(200, 10, 10));

  // The parent still gets what the list does not keep.
  NMHDR clickSeen{};
  // Notifications not handled by the reflected custom draw, here NM_CLICK from control id 1, still
  // reach the parent's handler.
  parent.OnNotifyCode(1, NM_CLICK, [&](NMHDR* h, LRESULT*) { clickSeen = *h; });
  POINT p1;
  list.GetItemPosition(1, &p1);
  // A click 20 pixels into item 1's cell reports NM_CLICK to the parent and moves focus to item 1.
  QTest::mouseClick(list.GetWidget(), Qt::LeftButton, {}, QPoint(p1.x + 20, p1.y + 20));
  EXPECT_EQ(clickSeen.code, NM_CLICK);
  EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 1);
}

TEST_F(ControlsTest, ListViewClicksReportTheItemUnderThePointer) {
  CListCtrl list;
  ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_ICON, RECT{0, 0, 320, 200}, &parent, 3));
  list.SetIconSpacing(105, 75);
  for (int i = 0; i < 4; ++i) list.InsertItem(i, L"", 0);
  std::vector<std::pair<UINT, int>> got;
  // One handler serves both codes and records each notification's code and iItem.
  for (UINT code : {NM_CLICK, NM_DBLCLK})
    parent.OnNotifyCode(3, code, [&got](NMHDR* h, LRESULT*) {
      got.emplace_back(h->code, reinterpret_cast<NMITEMACTIVATE*>(h)->iItem);
    });
  POINT p3;
  list.GetItemPosition(3, &p3);
  QTest::mouseClick(list.GetWidget(), Qt::LeftButton, {}, QPoint(p3.x + 10, p3.y + 10));
  // A double click also produces click notifications of its own. This is why the checks use
  // ASSERT_GE and a search instead of an exact sequence.
  QTest::mouseDClick(list.GetWidget(), Qt::LeftButton, {}, QPoint(p3.x + 10, p3.y + 10));
  // Items 0 to 2 fill the first row and item 3 starts the second. (318, 198) lies beyond every
  // cell, so the last click reports iItem -1.
  QTest::mouseClick(list.GetWidget(), Qt::LeftButton, {}, QPoint(318, 198));  // empty space
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got.front(), (std::pair<UINT, int>{NM_CLICK, 3}));
  EXPECT_NE(std::find(got.begin(), got.end(), std::pair<UINT, int>{NM_DBLCLK, 3}), got.end());
  EXPECT_EQ(got.back(), (std::pair<UINT, int>{NM_CLICK, -1}));
}

TEST_F(ControlsTest, ListViewScrollsToShowManyItems) {
  CListCtrl list;
  ASSERT_TRUE(list.Create(WS_VISIBLE | LVS_ICON, RECT{0, 0, 320, 160}, &parent, 3));
  list.SetIconSpacing(105, 75);
  // At three per row, 300 items need 100 rows of 75 pixels, far more than the 160-pixel height.
  for (int i = 0; i < 300; ++i) list.InsertItem(i, L"", 0);
  EXPECT_EQ(list.GetTopIndex(), 0);
  // FALSE means a partly visible item is not enough, which the bounds checks on r.top and r.bottom
  // then confirm.
  EXPECT_TRUE(list.EnsureVisible(299, FALSE));
  RECT r;
  list.GetItemRect(299, &r, LVIR_BOUNDS);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.bottom, 160);
  // Item 299 is in row 99 (299 / 3), so after scrolling the top visible item is well past 200.
  EXPECT_GT(list.GetTopIndex(), 200);
}

// ---- Combo box ----------------------------------------------------------------------------

TEST_F(ControlsTest, ComboBoxListsSelectsAndNotifiesOnlyForTheUser) {
  CComboBox combo;
  // A drop-down list has no edit field, so the arrow keys change the selection directly.
  ASSERT_TRUE(combo.Create(WS_VISIBLE | CBS_DROPDOWNLIST | WS_TABSTOP, RECT{0, 0, 150, 24}, &parent, 1009));
  const wchar_t* sizes[] = {L"160 x 120", L"320 x 240", L"640 x 480"};
  for (auto* s : sizes) combo.AddString(s);
  EXPECT_EQ(combo.GetCount(), 3);
  EXPECT_EQ(combo.SetCurSel(2), 2);
  EXPECT_EQ(combo.GetCurSel(), 2);
  EXPECT_EQ(combo.SetCurSel(7), CB_ERR);
  combo.SetCurSel(1);
  std::wstring text;
  // The return value is the text length: "320 x 240" has 9 characters.
  EXPECT_EQ(combo.GetLBText(1, text), 9);
  EXPECT_EQ(text, L"320 x 240");
  EXPECT_EQ(combo.GetLBText(5, text), CB_ERR);
  // Counts the CBN_SELCHANGE commands in the parent's log. The count is taken fresh on each call,
  // so it includes everything received so far.
  auto changes = [&] {
    int n = 0;
    for (auto& r : parent.log) n += r.msg == WM_COMMAND && HIWORD(r.w) == CBN_SELCHANGE;
    return n;
  };
  EXPECT_EQ(changes(), 0);  // CB_SETCURSEL never notifies
  // Down moves the selection from 1 to 2. Because it is a user action, it gives exactly one
  // CBN_SELCHANGE.
  QTest::keyClick(combo.GetWidget(), Qt::Key_Down);
  EXPECT_EQ(combo.GetCurSel(), 2);
  EXPECT_EQ(changes(), 1);
  // Opening and then closing the list logs exactly one CBN_CLOSEUP.
  combo.ShowDropDown(TRUE);
  EXPECT_TRUE(combo.GetDroppedState());
  combo.ShowDropDown(FALSE);
  EXPECT_FALSE(combo.GetDroppedState());
  int closeups = 0;
  for (auto& r : parent.log) closeups += r.msg == WM_COMMAND && HIWORD(r.w) == CBN_CLOSEUP;
  EXPECT_EQ(closeups, 1);
}

TEST_F(ControlsTest, ComboBoxKeysAndWheelPassThroughPreTranslateFirst) {
  // Guarded swallows every mouse wheel message and the Down and digit key downs, by returning TRUE
  // before the control sees them. Every key down it sees is recorded.
  struct Guarded : CComboBox {
    std::vector<WPARAM> keys;
    BOOL PreTranslateMessage(MSG* m) override {
      if (m->message == WM_MOUSEWHEEL) return TRUE;
      if (m->message == WM_KEYDOWN) {
        keys.push_back(m->wParam);
        // 0x30 to 0x39 are the virtual-key codes of the digits 0 to 9.
        return m->wParam == VK_DOWN || (m->wParam >= 0x30 && m->wParam <= 0x39);
      }
      return FALSE;
    }
  } combo;
  ASSERT_TRUE(combo.Create(WS_VISIBLE | CBS_DROPDOWNLIST, RECT{0, 0, 150, 24}, &parent, 1009));
  for (auto* s : {L"160 x 120", L"320 x 240", L"640 x 480"}) combo.AddString(s);
  combo.SetCurSel(0);
  QTest::keyClick(combo.GetWidget(), Qt::Key_Down);
  QTest::keyClick(combo.GetWidget(), Qt::Key_6);
  QWheelEvent wheel(QPointF(5, 5), combo.GetWidget()->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(combo.GetWidget(), &wheel);
  // The selection stays at 0 because the Down key, the 6 and the wheel were all stopped in
  // PreTranslateMessage.
  EXPECT_EQ(combo.GetCurSel(), 0);
  // Both keys reached PreTranslateMessage in order. The wheel is not in the list because only key
  // downs are recorded.
  EXPECT_EQ(combo.keys, (std::vector<WPARAM>{VK_DOWN, 0x36}));
}

// ---- Buttons -----------------------------------------------------------------------------

TEST_F(ControlsTest, OwnerDrawnButtonDrawsItsStatesThroughDrawItem) {
  // Painted records the itemState of each paint and fills blue when it is selected, green
  // otherwise, so one pixel shows which state was drawn.
  struct Painted : CButton {
    std::vector<UINT> states;
    void DrawItem(LPDRAWITEMSTRUCT dis) override {
      states.push_back(dis->itemState);
      CDC* dc = CDC::FromHandle(dis->hDC);
      dc->FillSolidRect(&dis->rcItem, (dis->itemState & ODS_SELECTED) ? RGB(0, 0, 153) : RGB(0, 153, 0));
    }
  } button;
  ASSERT_TRUE(button.Create(L"Record", WS_VISIBLE | BS_OWNERDRAW, RECT{10, 10, 110, 50}, &parent, 1001));
  // The first paint is unpressed, so (50, 20), inside the 100 x 40 button, is green.
  EXPECT_EQ(At(Grab(button), 50, 20), RGB(0, 153, 0));
  EXPECT_EQ(button.GetState() & BST_PUSHED, 0u);
  // The pushed highlight set here is reported to DrawItem as ODS_SELECTED.
  button.SetState(TRUE);
  EXPECT_EQ(button.GetState() & BST_PUSHED, static_cast<UINT>(BST_PUSHED));
  EXPECT_EQ(At(Grab(button), 50, 20), RGB(0, 0, 153));
  EXPECT_TRUE(button.states.back() & ODS_SELECTED);
  button.SetState(FALSE);
  button.EnableWindow(FALSE);
  // The grab forces a repaint, so states.back() reflects the released, disabled button.
  Grab(button);
  EXPECT_TRUE(button.states.back() & ODS_DISABLED);
  EXPECT_FALSE(button.states.back() & ODS_SELECTED);
}

TEST_F(ControlsTest, ButtonClicksNotifyTheParentOnce) {
  CButton push, check;
  ASSERT_TRUE(push.Create(L"Go", WS_VISIBLE | BS_PUSHBUTTON, RECT{0, 0, 80, 24}, &parent, 1000));
  ASSERT_TRUE(check.Create(L"Audio", WS_VISIBLE | BS_AUTOCHECKBOX, RECT{0, 30, 80, 54}, &parent, 1081));
  int goClicks = 0, checkClicks = 0;
  parent.OnCommandId(1000, BN_CLICKED, [&] { ++goClicks; });
  parent.OnCommandId(1081, BN_CLICKED, [&] { ++checkClicks; });
  // A real click and BM_CLICK each give one BN_CLICKED, two in total.
  QTest::mouseClick(push.GetWidget(), Qt::LeftButton);
  push.SendMessage(BM_CLICK);
  EXPECT_EQ(goClicks, 2);
  QTest::mouseClick(check.GetWidget(), Qt::LeftButton);
  EXPECT_EQ(checkClicks, 1);
  EXPECT_EQ(check.GetCheck(), BST_CHECKED);
  // SetCheck changes the state without a click notification. The parent's IsDlgButtonChecked reads
  // the same child by its id.
  check.SetCheck(BST_UNCHECKED);
  EXPECT_EQ(checkClicks, 1);  // setting the check is not a click
  EXPECT_EQ(parent.IsDlgButtonChecked(1081), 0u);
}

// ---- Track bar ------------------------------------------------------------------------------

TEST_F(ControlsTest, TrackBarClampsMovesByKeysAndReportsScrolls) {
  CSliderCtrl slider;
  ASSERT_TRUE(slider.Create(WS_VISIBLE | WS_TABSTOP | TBS_HORZ, RECT{0, 0, 200, 30}, &parent, 1021));
  slider.SetRange(0, 10, TRUE);
  // Positions are clamped to the range: 20 becomes 10 and -3 becomes 0.
  slider.SetPos(20);
  EXPECT_EQ(slider.GetPos(), 10);
  slider.SetPos(-3);
  EXPECT_EQ(slider.GetPos(), 0);
  slider.SetPos(5);
  // SetPageSize returns the previous page size, which is 20 before any call.
  EXPECT_EQ(slider.SetPageSize(3), 20);
  // From 5: Right adds one line (6), PageDown adds the page of 3 (9), and End jumps to the maximum
  // (10).
  QTest::keyClick(slider.GetWidget(), Qt::Key_Right);
  EXPECT_EQ(slider.GetPos(), 6);
  QTest::keyClick(slider.GetWidget(), Qt::Key_PageDown);
  EXPECT_EQ(slider.GetPos(), 9);
  QTest::keyClick(slider.GetWidget(), Qt::Key_End);
  EXPECT_EQ(slider.GetPos(), 10);
  std::vector<WORD> codes;
  // Each key gives its scroll code followed by TB_ENDTRACK. lParam carries the slider's own
  // handle.
  for (auto& r : parent.log)
    if (r.msg == WM_HSCROLL) {
      EXPECT_EQ(reinterpret_cast<HWND>(r.l), slider.m_hWnd);
      codes.push_back(LOWORD(r.w));
    }
  EXPECT_EQ(codes, (std::vector<WORD>{TB_LINEDOWN, TB_ENDTRACK, TB_PAGEDOWN, TB_ENDTRACK, TB_BOTTOM, TB_ENDTRACK}));

  // Dragging the thumb to the channel's far end.
  RECT thumb, channel;
  slider.GetThumbRect(&thumb);
  slider.GetChannelRect(&channel);
  EXPECT_GE(thumb.right - thumb.left, thumb.bottom - thumb.top);  // horizontal: at least as wide as tall
  slider.SetPos(0);
  slider.GetThumbRect(&thumb);
  QWidget* w = slider.GetWidget();
  // The thumb is pressed at its centre, dragged with the left button held to the channel's last
  // pixel and released there. This reaches the maximum and ends with TB_ENDTRACK.
  QPoint start((thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2);
  QTest::mousePress(w, Qt::LeftButton, {}, start);
  QMouseEvent move(QEvent::MouseMove, QPointF(channel.right - 1, start.y()), w->mapToGlobal(QPointF(channel.right - 1, start.y())),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &move);
  QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(channel.right - 1, start.y()));
  EXPECT_EQ(slider.GetPos(), 10);
  EXPECT_EQ(LOWORD(parent.Last(WM_HSCROLL)->w), TB_ENDTRACK);
}

TEST_F(ControlsTest, TrackBarAsksForTicsChannelAndThumbAndCanDrawItsOwn) {
  // Custom asks for per-part drawing, records each part it is asked about, and paints the thumb
  // itself, skipping the default thumb drawing.
  struct Custom : CSliderCtrl {
    std::vector<std::uintptr_t> parts;
    Custom() {
      OnMessage(OCM_NOTIFY, [this](WPARAM, LPARAM l) -> LRESULT {
        auto* cd = reinterpret_cast<NMCUSTOMDRAW*>(l);
        if (cd->hdr.code != NM_CUSTOMDRAW) return Default();
        // Without CDRF_NOTIFYITEMDRAW no per-part stages would follow.
        if (cd->dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        parts.push_back(cd->dwItemSpec);
        if (cd->dwItemSpec == TBCD_THUMB) {
          CDC::FromHandle(cd->hdc)->FillSolidRect(&cd->rc, RGB(160, 160, 192));
          return CDRF_SKIPDEFAULT;
        }
        return CDRF_DODEFAULT;
      });
    }
  } slider;
  ASSERT_TRUE(slider.Create(WS_VISIBLE | TBS_AUTOTICKS, RECT{0, 0, 200, 30}, &parent, 1030));
  slider.SetRange(0, 100);
  slider.SetPos(50);
  QImage img = Grab(slider);
  // One paint asks for each part once, in the order tics, channel, thumb.
  EXPECT_EQ(slider.parts, (std::vector<std::uintptr_t>{TBCD_TICS, TBCD_CHANNEL, TBCD_THUMB}));
  RECT thumb;
  slider.GetThumbRect(&thumb);
  // (left + 1, top + 1) lies inside the thumb rectangle, so the pixel shows Custom's fill.
  EXPECT_EQ(At(img, thumb.left + 1, thumb.top + 1), RGB(160, 160, 192));
  int parentDraws = 0;
  // Counts custom-draw notifications reaching the parent during a second paint.
  parent.OnNotifyCode(1030, NM_CUSTOMDRAW, [&](NMHDR*, LRESULT*) { ++parentDraws; });
  Grab(slider);
  EXPECT_EQ(parentDraws, 0);  // reflected to the control, which keeps them
}

// ---- Tab control, static, progress ---------------------------------------------------------------

TEST_F(ControlsTest, TabFocusNotifiesAndAVetoKeepsTheTab) {
  CTabCtrl tab;
  ASSERT_TRUE(tab.Create(WS_VISIBLE, RECT{0, 0, 300, 24}, &parent, 0x3020));
  for (auto* t : {L"General", L"Advanced", L"More"}) tab.InsertItem(tab.GetItemCount(), t);
  EXPECT_EQ(tab.GetCurSel(), 0);
  bool veto = false;
  std::vector<UINT> codes;
  for (UINT code : {TCN_SELCHANGING, TCN_SELCHANGE})
    parent.OnNotifyCode(0x3020, code, [&](NMHDR* h, LRESULT* r) {
      codes.push_back(h->code);
      *r = h->code == TCN_SELCHANGING && veto;
    });
  // SetCurFocus changes the selection here and sends TCN_SELCHANGING and then TCN_SELCHANGE.
  tab.SetCurFocus(2);
  EXPECT_EQ(tab.GetCurSel(), 2);
  veto = true;
  // When vetoed, only TCN_SELCHANGING is sent, and the selection stays at 2.
  tab.SetCurFocus(1);
  EXPECT_EQ(tab.GetCurSel(), 2);
  EXPECT_EQ(codes, (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE, TCN_SELCHANGING}));
  // SetCurSel returns the previous selection, 2.
  EXPECT_EQ(tab.SetCurSel(0), 2);  // no notifications
  EXPECT_EQ(codes.size(), 3u);
}

TEST_F(ControlsTest, NotifyingStaticReportsClicksAndProgressClamps) {
  CStatic plain, notifying;
  // The plain static has no SS_NOTIFY, so clicking it sends nothing. Only id 1046 is expected to
  // report.
  ASSERT_TRUE(plain.Create(L"text", WS_VISIBLE, RECT{0, 0, 100, 20}, &parent, 1071));
  ASSERT_TRUE(notifying.Create(L"", WS_VISIBLE | SS_NOTIFY, RECT{0, 30, 100, 130}, &parent, 1046));
  QTest::mouseClick(plain.GetWidget(), Qt::LeftButton);
  QTest::mouseClick(notifying.GetWidget(), Qt::LeftButton, {}, QPoint(10, 10));
  std::vector<UINT> from;
  for (auto& r : parent.log)
    if (r.msg == WM_COMMAND && HIWORD(r.w) == STN_CLICKED) from.push_back(LOWORD(r.w));
  EXPECT_EQ(from, (std::vector<UINT>{1046}));

  CProgressCtrl meter;
  ASSERT_TRUE(meter.Create(WS_VISIBLE, RECT{0, 140, 100, 150}, &parent, 1020));
  meter.SetRange32(0, 100);
  // SetPos returns the previous position (0). The value 150 is clamped to the range maximum, 100.
  EXPECT_EQ(meter.SetPos(150), 0);
  EXPECT_EQ(meter.GetPos(), 100);
  QImage img = Grab(meter);
  // At 100 %, x = 98 of the 100-pixel bar is already filled.
  EXPECT_EQ(At(img, 98, 5), RGB(6, 176, 37));  // full
  meter.SetPos(0);
  // At 0 the middle of the bar shows no fill.
  EXPECT_NE(At(Grab(meter), 50, 5), RGB(6, 176, 37));
}

}  // namespace

// The frame-size box's keyboard rules against a recording combo box.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/combo_keys.h"

namespace {

// Taken from combo_keys so the tests send the same message value that FilterComboKey treats as a
// key press; the constants below are the virtual-key codes for Space, Return, Up and Down.
constexpr UINT kKeyDown = combo_keys::kKeyDown;
constexpr WPARAM kSpace = 0x20, kReturn = 0x0D, kUp = 0x26, kDown = 0x28;

// Stands in for a combo box: it keeps the count, selection and dropped state, and logs each
// selection change, opening and close. Tests can then check both the end state and the order of
// calls.
class FakeCombo : public ComboKeyView {
 public:
  explicit FakeCombo(int count, int sel) : count_(count), sel_(sel) {}
  int GetCurSel() override { return sel_; }
  int GetCount() override { return count_; }
  void SetCurSel(int index) override {
    sel_ = index;
    log.push_back("sel" + std::to_string(index));
  }
  bool GetDroppedState() override { return dropped_; }
  void ShowDropDown(bool show) override {
    // A close is logged only on the change from open to closed, with the keyboard flag as it is at
    // that moment. state must be set before any close or this dereferences null, which Fixture's
    // constructor ensures.
    if (dropped_ && !show) log.push_back("closeup(flag=" + std::to_string(state->m_bKeyboard) + ")");
    if (show) log.push_back("open");
    dropped_ = show;
  }
  int count_;
  int sel_;
  bool dropped_ = false;
  ComboKeyState* state = nullptr;
  std::vector<std::string> log;
};

// Four entries with the second selected and the list closed; Key sends a key-down through the
// filter and returns whether it was swallowed.
struct Fixture {
  FakeCombo combo{4, 1};
  ComboKeyState state;
  Fixture() { combo.state = &state; }
  bool Key(WPARAM key) { return FilterComboKey(kKeyDown, key, state, combo); }
};

TEST(ComboKeys, ClosedListIgnoresArrows) {
  Fixture f;
  EXPECT_TRUE(f.Key(kUp));
  EXPECT_TRUE(f.Key(kDown));
  // With the list closed the arrows are swallowed but move nothing and log nothing.
  EXPECT_EQ(f.combo.sel_, 1);
  EXPECT_TRUE(f.combo.log.empty());
}

TEST(ComboKeys, SpaceDownDownReturnMovesTwoAndClosesOnce) {
  Fixture f;
  EXPECT_TRUE(f.Key(kSpace));
  EXPECT_EQ(f.state.m_bKeyboard, 1);
  EXPECT_TRUE(f.Key(kDown));
  EXPECT_TRUE(f.Key(kDown));
  // From entry 1, two Downs reach 3. Return then closes the list and sets the selection once more
  // to the entry reached.
  EXPECT_TRUE(f.Key(kReturn));
  EXPECT_EQ(f.state.m_bKeyboard, 0);
  EXPECT_EQ(f.combo.sel_, 3);
  EXPECT_FALSE(f.combo.dropped_);
  // The owner sees the close-up while the flag is still set, once.
  const std::vector<std::string> want = {"open", "sel2", "sel3", "closeup(flag=1)", "sel3"};
  EXPECT_EQ(f.combo.log, want);
}

TEST(ComboKeys, ArrowsStopAtTheEnds) {
  Fixture f;
  f.combo.sel_ = 3;
  f.Key(kSpace);
  f.Key(kDown);
  EXPECT_EQ(f.combo.sel_, 3);
  // Down on the last of four entries stays at 3, and the remembered index follows the clamped
  // value.
  EXPECT_EQ(f.state.m_nRemembered, 3);
  f.combo.sel_ = 0;
  f.Key(kUp);
  EXPECT_EQ(f.combo.sel_, 0);
  EXPECT_EQ(f.state.m_nRemembered, 0);
}

TEST(ComboKeys, NoSelectionLandsOnTheFirstEntry) {
  Fixture f;
  f.combo.sel_ = -1;
  f.Key(kSpace);
  // With no selection (-1), Up lands on entry 0 rather than going below it or wrapping to the end.
  f.Key(kUp);
  EXPECT_EQ(f.combo.sel_, 0);
}

TEST(ComboKeys, SwallowedAndPassedKeys) {
  struct Case {
    UINT message;
    WPARAM key;
    bool swallowed;
  };
  const Case cases[] = {
      {kKeyDown, '6', true},  {kKeyDown, '0', true},  {kKeyDown, 0x69, true},  // numeric keypad 9
      {kKeyDown, 0x21, true}, {kKeyDown, 0x22, true}, {kKeyDown, 0x23, true},   {kKeyDown, 0x24, true},
      {kKeyDown, 0x25, true}, {kKeyDown, 0x27, true}, {kKeyDown, kReturn, true},  // Return without Space
      {combo_keys::kMouseWheel, 0, true},
      {kKeyDown, 0x09, false},  // Tab moves the focus as usual
      {kKeyDown, 'A', false},   {kKeyDown, 0x1B, false},
      {0x0101, '6', false},     // key-up
  };
  // Each case gets a fresh fixture with the list closed, so no case may move the selection from 1
  // or open the list, whether swallowed or passed on.
  for (const Case& c : cases) {
    Fixture f;
    EXPECT_EQ(FilterComboKey(c.message, c.key, f.state, f.combo), c.swallowed) << c.message << " " << c.key;
    EXPECT_EQ(f.combo.sel_, 1);
    EXPECT_TRUE(f.combo.log.empty());
  }
}

TEST(ComboKeys, SpaceWhileOpenIsSwallowedWithoutReopening) {
  Fixture f;
  f.combo.dropped_ = true;  // opened with the mouse
  // Space on a list that is already open is swallowed, but it neither opens the list again nor
  // sets the keyboard flag.
  EXPECT_TRUE(f.Key(kSpace));
  EXPECT_EQ(f.state.m_bKeyboard, 0);
  EXPECT_TRUE(f.combo.log.empty());
}

}  // namespace

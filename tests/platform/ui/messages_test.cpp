// How messages travel: posting from threads, sending across threads,
// pre-translation, timers, reflection, subclassing and destruction.
#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <thread>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui_test_support.h"

using uitest::RecordingWnd;
using uitest::WaitUntil;

namespace {

class MessagesTest : public uitest::UiTest {};

// A private message number above WM_USER, so no standard handler answers it.
constexpr UINT kMsg = WM_USER + 7;

// Converts position and size to the corner form RECT uses: Box(0, 30, 50, 20) is {0, 30, 50, 50}.
RECT Box(int x, int y, int w, int h) { return RECT{x, y, x + w, y + h}; }

TEST_F(MessagesTest, PostsFromWorkerThreadsArriveInOrderPerThread) {
  struct Collector : CWnd {
    std::vector<std::pair<int, int>> got;  // (thread, sequence)
    Collector() {
      OnMessage(kMsg, [this](WPARAM w, LPARAM l) {
        got.emplace_back(static_cast<int>(w), static_cast<int>(l));
        return 0;
      });
    }
  } wnd;
  ASSERT_TRUE(wnd.CreateEx(0, WC_WINDOW, L"collector", WS_POPUP, Box(0, 0, 50, 50), nullptr, 0));
  constexpr int kThreads = 4, kPerThread = 500;
  HWND h = wnd.m_hWnd;
  std::atomic<bool> allPosted{true};
  std::vector<std::thread> workers;
  // Four threads each post 500 messages, with the thread index in wParam and a sequence number in
  // lParam; posts from different threads may interleave, so only order within one thread is
  // checked.
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([h, t, &allPosted] {
      for (int i = 0; i < kPerThread; ++i)
        if (!PostMessageW(h, kMsg, static_cast<WPARAM>(t), i)) allPosted = false;
    });
  for (auto& w : workers) w.join();
  EXPECT_TRUE(allPosted);
  // Delivery happens later on the UI thread, so the test waits for all 2000.
  ASSERT_TRUE(WaitUntil([&] { return wnd.got.size() == kThreads * kPerThread; }));
  std::vector<int> next(kThreads, 0);
  // Each thread's sequence must arrive as 0, 1, 2 and so on, with no gaps or swaps.
  for (auto [t, seq] : wnd.got) {
    ASSERT_EQ(seq, next[static_cast<size_t>(t)]) << "thread " << t;
    ++next[static_cast<size_t>(t)];
  }
}

TEST_F(MessagesTest, SendFromWorkerRunsHandlerOnUiThreadAndReturnsItsResult) {
  struct Answerer : CWnd {
    QThread* ranOn = nullptr;
    Answerer() {
      OnMessage(kMsg, [this](WPARAM w, LPARAM l) {
        ranOn = QThread::currentThread();
        // Returns w * 10 + l, so sending (4, 2) gives 42.
        return static_cast<LRESULT>(w * 10 + static_cast<WPARAM>(l));
      });
    }
  } wnd;
  ASSERT_TRUE(wnd.CreateEx(0, WC_WINDOW, L"", WS_POPUP, Box(0, 0, 10, 10), nullptr, 0));
  std::atomic<LRESULT> result{-1};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    // The send blocks this worker until the handler has run and its result comes back.
    result = SendMessageW(wnd.m_hWnd, kMsg, 4, 2);
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_EQ(result.load(), 42);
  EXPECT_EQ(wnd.ranOn, QCoreApplication::instance()->thread());
}

TEST_F(MessagesTest, InvalidHandlesAreRefusedWithoutBlocking) {
  RecordingWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(0, WC_WINDOW, L"", WS_POPUP, Box(0, 0, 10, 10), nullptr, 0));
  HWND h = wnd.m_hWnd;
  wnd.DestroyWindow();
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessageW(h, kMsg, 0, 0));
  LRESULT fromWorker = -1;
  // A send from another thread to a destroyed handle returns 0 rather than waiting for a reply.
  std::thread([&] { fromWorker = SendMessageW(h, kMsg, 0, 0); }).join();
  EXPECT_EQ(fromWorker, 0);
  EXPECT_EQ(SendMessageW(nullptr, kMsg, 0, 0), 0);
}

TEST_F(MessagesTest, PostedMessagesPassPreTranslateSentOnesDoNot) {
  struct Filter : RecordingWnd {
    // Returning TRUE for kMsg with wParam 1 swallows that message; the test expects only posted
    // messages to pass through here.
    BOOL PreTranslateMessage(MSG* m) override { return m->message == kMsg && m->wParam == 1; }
  } wnd;
  ASSERT_TRUE(wnd.CreateEx(0, WC_WINDOW, L"", WS_POPUP, Box(0, 0, 10, 10), nullptr, 0));
  wnd.PostMessage(kMsg, 1, 0);  // swallowed
  wnd.PostMessage(kMsg, 2, 0);
  wnd.SendMessage(kMsg, 1, 0);  // sent: no pre-translation
  ASSERT_TRUE(WaitUntil([&] { return wnd.Count(kMsg) == 2; }));
  // Drains the queue, so a swallowed posted message that had wrongly been handled would show in
  // the log.
  ui::ProcessPendingMessages();
  std::vector<WPARAM> seen;
  for (auto& r : wnd.log)
    if (r.msg == kMsg) seen.push_back(r.w);
  EXPECT_EQ(seen, (std::vector<WPARAM>{1, 2}));  // the sent one at once, then the posted 2
}

TEST_F(MessagesTest, TimersRepeatWithTheirIdAndStopWhenKilled) {
  RecordingWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(0, WC_WINDOW, L"", WS_POPUP, Box(0, 0, 10, 10), nullptr, 0));
  // Counts WM_TIMER entries in the log whose wParam is the given id.
  auto ticks = [&](UINT_PTR id) {
    int n = 0;
    for (auto& r : wnd.log) n += r.msg == WM_TIMER && r.w == id;
    return n;
  };
  EXPECT_EQ(wnd.SetTimer(275, 5), 275u);
  EXPECT_EQ(wnd.SetTimer(275, 5), 275u);  // the same id restarts, it does not add a timer
  ASSERT_TRUE(WaitUntil([&] { return ticks(275) >= 3; }));
  EXPECT_TRUE(wnd.KillTimer(275));
  // No timer with id 275 is left, so a second kill returns FALSE.
  EXPECT_FALSE(wnd.KillTimer(275));
  int after = ticks(275);
  // A second timer shows time passing; the killed one stays silent.
  wnd.SetTimer(2, 5);
  ASSERT_TRUE(WaitUntil([&] { return ticks(2) >= 5; }));
  EXPECT_EQ(ticks(275), after);
  wnd.KillTimer(2);
}

TEST_F(MessagesTest, NotificationsAreOfferedToTheControlBeforeTheParent) {
  struct Parent : CWnd {
    std::vector<UINT> parentSaw;
    Parent() {
      OnNotifyCode(5, NM_CLICK, [this](NMHDR*, LRESULT* r) {
        parentSaw.push_back(NM_CLICK);
        *r = 1;
      });
      OnNotifyCode(5, NM_DBLCLK, [this](NMHDR*, LRESULT* r) {
        parentSaw.push_back(NM_DBLCLK);
        *r = 2;
      });
    }
  } parent;
  struct Child : CWnd {
    Child() {
      // The control keeps clicks for itself and lets everything else go on.
      OnMessage(OCM_NOTIFY, [this](WPARAM, LPARAM l) -> LRESULT {
        // Returning without Default keeps the click from the parent: the send yields 7 and the
        // parent's NM_CLICK handler never runs.
        if (reinterpret_cast<NMHDR*>(l)->code == NM_CLICK) return 7;
        // Default passes the notification on to the parent's OnNotifyCode handlers, whose result
        // becomes the send's result.
        return Default();
      });
    }
  } child;
  ASSERT_TRUE(parent.CreateEx(0, WC_WINDOW, L"", WS_POPUP, Box(0, 0, 100, 100), nullptr, 0));
  ASSERT_TRUE(child.CreateEx(0, WC_WINDOW, L"", WS_CHILD | WS_VISIBLE, Box(0, 0, 10, 10), &parent, 5));
  NMHDR click{child.m_hWnd, 5, NM_CLICK};
  NMHDR dbl{child.m_hWnd, 5, NM_DBLCLK};
  // WM_NOTIFY sent to the parent reaches the child first as OCM_NOTIFY; the click stops there.
  EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 5, reinterpret_cast<LPARAM>(&click)), 7);
  EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 5, reinterpret_cast<LPARAM>(&dbl)), 2);
  // Only the double-click got past the child, so the parent saw only that one.
  EXPECT_EQ(parent.parentSaw, (std::vector<UINT>{NM_DBLCLK}));
}

TEST_F(MessagesTest, DestroyingAParentDestroysChildrenAfterItAndInvalidatesHandles) {
  std::vector<std::string> order;
  struct Named : CWnd {
    std::vector<std::string>* order;
    std::string name;
    void OnDestroy() override {
      order->push_back(name);
      CWnd::OnDestroy();
    }
  };
  Named parent, child;
  parent.order = child.order = &order;
  parent.name = "parent";
  child.name = "child";
  ASSERT_TRUE(parent.CreateEx(0, WC_WINDOW, L"", WS_POPUP, Box(0, 0, 100, 100), nullptr, 0));
  ASSERT_TRUE(child.CreateEx(0, WC_BUTTON, L"x", WS_CHILD, Box(0, 0, 10, 10), &parent, 9));
  HWND ch = child.m_hWnd;
  EXPECT_EQ(parent.GetDlgItem(9), &child);
  parent.DestroyWindow();
  // The parent's OnDestroy runs before its child's.
  EXPECT_EQ(order, (std::vector<std::string>{"parent", "child"}));
  EXPECT_FALSE(IsWindow(ch));
  // Destruction also detaches the C++ object: m_hWnd is cleared and the old handle maps to no
  // object.
  EXPECT_EQ(child.m_hWnd, nullptr);
  EXPECT_EQ(CWnd::FromHandle(ch), nullptr);
}

TEST_F(MessagesTest, WindowTextIsKeptPerWindowAndCutToTheBuffer) {
  CWnd top;
  ASSERT_TRUE(top.CreateEx(0, WC_WINDOW, L"template caption", WS_POPUP | WS_CAPTION, Box(0, 0, 100, 100), nullptr, 0));
  CWnd stat, button;
  ASSERT_TRUE(stat.CreateEx(0, WC_STATIC, L"", WS_CHILD, Box(0, 0, 50, 20), &top, 1071));
  ASSERT_TRUE(button.CreateEx(0, WC_BUTTON, L"", WS_CHILD, Box(0, 30, 50, 20), &top, 1));
  const std::wstring longTitle(40, L'Z');
  for (CWnd* w : {&top, &stat, &button}) {
    w->SetWindowText(L"Zorcam tool bar");
    EXPECT_EQ(w->GetWindowText(), L"Zorcam tool bar");
    // 15 characters, counted without the terminating null.
    EXPECT_EQ(w->SendMessage(WM_GETTEXTLENGTH), 15);
    w->SetWindowText(longTitle.c_str());
    wchar_t buffer[32];
    // A 32-character buffer holds 31 characters plus the terminator, so the 40-character title is
    // cut to 31.
    EXPECT_EQ(GetWindowTextW(w->m_hWnd, buffer, 32), 31);
    EXPECT_EQ(std::wstring(buffer), longTitle.substr(0, 31));
  }
  // The window keeps all 40 characters; only the copy into the buffer is cut.
  EXPECT_EQ(top.GetWidget()->window()->windowTitle().toStdWString(), longTitle);
  top.DestroyWindow();
}

TEST_F(MessagesTest, SubclassedControlSeesMessagesFirstAndDefaultKeepsClassBehaviour) {
  ui::DialogTemplate t;
  t.id = 9001;
  t.size = SIZE{100, 40};
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  // Control 1009 is a drop-down list combo that the dialog creates from this template before the
  // test has any object of its own for it.
  t.controls.push_back({1009, WC_COMBOBOX, RECT{5, 5, 80, 17}, WS_VISIBLE | CBS_DROPDOWNLIST | WS_TABSTOP, L""});
  ui::RegisterDialogTemplate(t);
  CDialog dlg;
  ASSERT_TRUE(dlg.Create(9001, nullptr));
  // The object the dialog made for the control, which is expected back after unsubclassing.
  CWnd* standIn = dlg.GetDlgItem(1009);
  ASSERT_NE(standIn, nullptr);
  struct Counting : CComboBox {
    int adds = 0;
    Counting() {
      OnMessage(CB_ADDSTRING, [this](WPARAM, LPARAM) {
        ++adds;
        // Default lets the combo class add the string and return its index.
        return Default();
      });
    }
  } combo;
  // Binds combo to the existing control so that its handlers see messages before the class
  // behaviour does.
  ASSERT_TRUE(combo.SubclassDlgItem(1009, &dlg));
  EXPECT_EQ(dlg.GetDlgItem(1009), &combo);
  EXPECT_EQ(combo.AddString(L"640 x 480"), 0);
  EXPECT_EQ(combo.AddString(L"320 x 240"), 1);
  EXPECT_EQ(combo.adds, 2);
  EXPECT_EQ(combo.GetCount(), 2);
  CComboBox other;
  EXPECT_FALSE(other.SubclassDlgItem(1009, &dlg));  // already bound to an object of its own
  HWND h = combo.m_hWnd;
  // Unsubclassing returns the handle and rebinds it to the dialog's original object.
  EXPECT_EQ(combo.UnsubclassWindow(), h);
  EXPECT_EQ(CWnd::FromHandle(h), standIn);
  EXPECT_EQ(SendMessageW(h, CB_GETCOUNT, 0, 0), 2);  // the state stayed with the window
  dlg.DestroyWindow();
}

}  // namespace

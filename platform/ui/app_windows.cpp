/*
 * Keeps one CWnd pointer per AppWindow slot in a function-local static array that starts all null.
 * Out-of-range slots are ignored on writes and read as null.
 */
#include "ui/app_windows.h"

#include <array>

namespace ui {
namespace {
std::array<CWnd*, static_cast<size_t>(AppWindow::Count)>& Slots() {
  static std::array<CWnd*, static_cast<size_t>(AppWindow::Count)> slots{};
  return slots;
}
}  // namespace

void RegisterAppWindow(AppWindow slot, CWnd* window) {
  if (slot < AppWindow::Count) Slots()[static_cast<size_t>(slot)] = window;
}

void UnregisterAppWindow(AppWindow slot, CWnd* window) {
  if (slot >= AppWindow::Count) return;
  auto& s = Slots()[static_cast<size_t>(slot)];
  // Clears the slot only while it still holds this window, so a newer registration survives an
  // older window unregistering.
  if (s == window) s = nullptr;
}

CWnd* GetAppWindow(AppWindow slot) {
  return slot < AppWindow::Count ? Slots()[static_cast<size_t>(slot)] : nullptr;
}

void EnableAppWindows(bool enable) {
  for (CWnd* w : Slots())
    if (w && w->GetSafeHwnd() && IsWindow(w->GetSafeHwnd())) w->EnableWindow(enable ? TRUE : FALSE);
}

}  // namespace ui

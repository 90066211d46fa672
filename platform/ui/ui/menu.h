// Menus: the system menu of a window (its items and check marks) and popups.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/types.h"

class CWnd;

class CMenu {
 public:
  struct Item {
    UINT id = 0;  // 0 for a separator
    std::wstring text;
    bool separator = false;
    bool checked = false;
    bool disabled = false;
  };

  CMenu();
  ~CMenu();
  BOOL CreatePopupMenu();
  BOOL DestroyMenu();
  // position is an index with MF_BYPOSITION (-1 or past the end appends),
  // else the id of the item to insert before (appends when not found).
  BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
  BOOL DeleteMenu(UINT position, UINT flags);
  BOOL RemoveMenu(UINT position, UINT flags) { return DeleteMenu(position, flags); }
  // The previous state (MF_CHECKED or MF_UNCHECKED), or 0xFFFFFFFF when the
  // item does not exist.
  UINT CheckMenuItem(UINT item, UINT flags);
  UINT EnableMenuItem(UINT item, UINT flags);
  UINT GetMenuState(UINT item, UINT flags) const;
  int GetMenuItemCount() const;
  UINT GetMenuItemID(int position) const;
  // Shows the menu at screen (x, y) for `owner`; with TPM_RETURNCMD returns
  // the chosen id (0 when none), otherwise posts WM_COMMAND (or, for a system
  // menu, WM_SYSCOMMAND) to the owner and returns TRUE.
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner);
  HMENU GetSafeHmenu() const;
  operator HMENU() const { return GetSafeHmenu(); }
  static CMenu* FromHandle(HMENU menu);

  const std::vector<Item>& Items() const { return items_; }
  bool IsSystemMenu() const { return system_; }
  void MarkSystemMenu() { system_ = true; }

 private:
  int Find(UINT item, UINT flags) const;
  bool created_ = false;
  bool system_ = false;
  std::vector<Item> items_;
};

HMENU GetSystemMenu(HWND hwnd, BOOL revert);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);

namespace ui {
// Tests answer popup menus through this seam: when set, a popup is not shown;
// the function returns the chosen id (0 for none).
using MenuAnswer = std::function<UINT(const CMenu& menu)>;
void SetMenuAnswer(MenuAnswer answer);
}  // namespace ui

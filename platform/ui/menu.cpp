// Menus: items kept as data, shown with QMenu (or answered by the test seam).
#include "ui/menu.h"

#include <QAction>
#include <QMenu>

#include "internal.h"

namespace ui {
namespace {
// The test answer is a function-local static, so it is built on first use. While it tests true,
// TrackPopupMenu calls it instead of showing a QMenu.
MenuAnswer& Answer() {
  static MenuAnswer answer;
  return answer;
}
}  // namespace
// Passing a MenuAnswer that tests false makes TrackPopupMenu show a real QMenu again.
void SetMenuAnswer(MenuAnswer answer) { Answer() = std::move(answer); }
}  // namespace ui

CMenu::CMenu() = default;
CMenu::~CMenu() = default;

// Creating also clears the item list, so a menu reused after DestroyMenu or created twice starts
// empty.
BOOL CMenu::CreatePopupMenu() {
  created_ = true;
  items_.clear();
  return TRUE;
}

// Returns whether the menu had been created, so a second DestroyMenu returns FALSE.
BOOL CMenu::DestroyMenu() {
  bool was = created_;
  created_ = false;
  items_.clear();
  return was;
}

// By position the index is only range-checked, so separators can be reached. By command,
// separators are skipped and the first item with a matching id wins when ids repeat.
int CMenu::Find(UINT item, UINT flags) const {
  if (flags & MF_BYPOSITION) return item < items_.size() ? static_cast<int>(item) : -1;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i].separator && items_[i].id == item) return static_cast<int>(i);
  return -1;
}

// Insertion fails until CreatePopupMenu has run. The item goes before the given position or
// command; an out-of-range position or unknown id appends. For example, with three items, position
// 5 by position lands at index 3.
BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  if (!created_) return FALSE;
  Item it;
  it.separator = (flags & MF_SEPARATOR) != 0;
  it.id = it.separator ? 0 : static_cast<UINT>(id);
  it.text = text ? text : L"";
  it.checked = (flags & MF_CHECKED) != 0;
  it.disabled = (flags & (MF_GRAYED | MF_DISABLED)) != 0;
  size_t at = items_.size();
  if (flags & MF_BYPOSITION) {
    if (position != static_cast<UINT>(-1) && position < items_.size()) at = position;
  } else {
    int f = Find(position, MF_BYCOMMAND);
    if (f >= 0) at = static_cast<size_t>(f);
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), it);
  return TRUE;
}

// Position -1 is never below the item count, so InsertMenu appends.
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCWSTR text) {
  return InsertMenu(static_cast<UINT>(-1), flags | MF_BYPOSITION, id, text);
}

BOOL CMenu::DeleteMenu(UINT position, UINT flags) {
  int i = Find(position, flags);
  if (i < 0) return FALSE;
  items_.erase(items_.begin() + i);
  return TRUE;
}

// The new state comes from the MF_CHECKED bit of the same flags used for the lookup. The return is
// the previous state, or 0xFFFFFFFF when no item matches.
UINT CMenu::CheckMenuItem(UINT item, UINT flags) {
  int i = Find(item, flags);
  if (i < 0) return 0xFFFFFFFFu;
  UINT old = items_[static_cast<size_t>(i)].checked ? MF_CHECKED : MF_UNCHECKED;
  items_[static_cast<size_t>(i)].checked = (flags & MF_CHECKED) != 0;
  return old;
}

UINT CMenu::EnableMenuItem(UINT item, UINT flags) {
  int i = Find(item, flags);
  if (i < 0) return 0xFFFFFFFFu;
  UINT old = items_[static_cast<size_t>(i)].disabled ? MF_GRAYED : MF_ENABLED;
  items_[static_cast<size_t>(i)].disabled = (flags & (MF_GRAYED | MF_DISABLED)) != 0;
  return old;
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
  int i = Find(item, flags);
  if (i < 0) return 0xFFFFFFFFu;
  const Item& it = items_[static_cast<size_t>(i)];
  return (it.checked ? MF_CHECKED : 0) | (it.disabled ? MF_GRAYED : 0) | (it.separator ? MF_SEPARATOR : 0);
}

// -1 before creation tells an uncreated menu apart from an empty one.
int CMenu::GetMenuItemCount() const { return created_ ? static_cast<int>(items_.size()) : -1; }

// This does not check created_, and separators report id 0.
UINT CMenu::GetMenuItemID(int position) const {
  if (position < 0 || position >= static_cast<int>(items_.size())) return 0xFFFFFFFFu;
  return items_[static_cast<size_t>(position)].id;
}

// A chosen value of 0 means nothing was picked. With TPM_RETURNCMD the id is returned and nothing
// is posted. Otherwise a pick is posted to the owner as WM_SYSCOMMAND for a system menu, or as
// WM_COMMAND.
BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner) {
  UINT chosen = 0;
  if (ui::Answer()) {
    chosen = ui::Answer()(*this);
  } else {
    QMenu menu;
    for (const Item& it : items_) {
      if (it.separator) {
        menu.addSeparator();
        continue;
      }
      QString text = QString::fromStdWString(it.text);
      text.replace('\t', "\t");
      QAction* a = menu.addAction(text);
      // Only checked items are made checkable, so unchecked items show no check mark.
      a->setCheckable(it.checked);
      a->setChecked(it.checked);
      a->setEnabled(!it.disabled);
      // The id rides in the action's data so exec's result maps back to a command. A dismissed
      // menu returns null and leaves chosen at 0.
      a->setData(it.id);
    }
    QAction* a = menu.exec(QPoint(x, y));
    chosen = a ? a->data().toUInt() : 0;
  }
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen && owner && owner->GetSafeHwnd())
    PostMessageW(owner->GetSafeHwnd(), system_ ? WM_SYSCOMMAND : WM_COMMAND, chosen, 0);
  return TRUE;
}

// The handle is the CMenu's own address, so FromHandle is a plain cast back with no validation. A
// menu that is not created gives a null handle.
HMENU CMenu::GetSafeHmenu() const { return created_ ? reinterpret_cast<HMENU>(const_cast<CMenu*>(this)) : nullptr; }
CMenu* CMenu::FromHandle(HMENU menu) { return reinterpret_cast<CMenu*>(menu); }

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
  CWnd* w = CWnd::FromHandle(hwnd);
  CMenu* m = w ? w->GetSystemMenu(revert) : nullptr;
  return m ? m->GetSafeHmenu() : nullptr;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  CMenu* m = CMenu::FromHandle(menu);
  return m ? m->InsertMenu(position, flags, id, text) : FALSE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  CMenu* m = CMenu::FromHandle(menu);
  return m ? m->AppendMenu(flags, id, text) : FALSE;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  CMenu* m = CMenu::FromHandle(menu);
  return m ? m->CheckMenuItem(item, flags) : 0xFFFFFFFFu;
}

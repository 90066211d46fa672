// The folder browser, the file-open dialog and opening a file with its
// program. Both dialogs run through the modal seam of dialog.h, so tests
// answer them; otherwise they are QFileDialogs.
#pragma once

#include <string>

#include "ui/window.h"

// Item identifier lists: here simply the absolute path they name.
struct ITEMIDLIST {
  std::wstring path;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;

constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
struct BROWSEINFOW {
  HWND hwndOwner = nullptr;
  LPCITEMIDLIST pidlRoot = nullptr;  // null: the file system root
  LPWSTR pszDisplayName = nullptr;   // MAX_PATH characters: the folder's name
  LPCWSTR lpszTitle = nullptr;
  UINT ulFlags = 0;
  void* lpfn = nullptr;
  LPARAM lParam = 0;
  int iImage = 0;
};
// The chosen folder (free with CoTaskMemFree-like ILFree), or null when the
// user cancelled.
LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info);
BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR path);
// The list naming `path`; null when it does not exist.
LPITEMIDLIST ILCreateFromPathW(LPCWSTR path);
void ILFree(LPITEMIDLIST pidl);

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;

// The file-open dialog. filter is "name|patterns|name|patterns||" as the
// window code writes it.
class CFileDialog {
 public:
  CFileDialog(BOOL openFileDialog, LPCWSTR defaultExt = nullptr, LPCWSTR fileName = nullptr,
              DWORD flags = OFN_HIDEREADONLY, LPCWSTR filter = nullptr, CWnd* parent = nullptr);
  INT_PTR DoModal();  // IDOK or IDCANCEL
  std::wstring GetPathName() const { return path_; }
  std::wstring GetFileName() const;

 private:
  BOOL open_;
  std::wstring defaultExt_, filter_, path_;
  DWORD flags_;
  CWnd* parent_;
};

constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
constexpr ULONG SEE_MASK_IDLIST = 0x00000004;
constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
struct SHELLEXECUTEINFOW {
  DWORD cbSize = sizeof(SHELLEXECUTEINFOW);
  ULONG fMask = 0;
  HWND hwnd = nullptr;
  LPCWSTR lpVerb = nullptr;
  LPCWSTR lpFile = nullptr;
  LPCWSTR lpParameters = nullptr;
  LPCWSTR lpDirectory = nullptr;
  int nShow = SW_SHOWNORMAL;
  HINSTANCE hInstApp = nullptr;
  void* lpIDList = nullptr;  // an ITEMIDLIST with SEE_MASK_IDLIST
};
// Opens the file (lpFile, or the item list with SEE_MASK_IDLIST) with its
// program (xdg-open, started detached with posix_spawn). FALSE when the file
// does not exist or the opener cannot be started; hInstApp then holds an
// SE_ERR_* value, else a value above 32.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

namespace ui {
// The program that opens files (default "xdg-open"); tests point it at a
// script that records its argument.
void SetFileOpener(const std::string& program);
}  // namespace ui

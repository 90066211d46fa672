// The folder browser and the file-open dialog (QFileDialog through the modal
// seam), and opening files with their program.
#include "ui/shell_dialogs.h"

#include <QFileDialog>
#include <QStringList>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "internal.h"
#include "ui/dialog.h"
#include "win32/text.h"

// environ is passed to posix_spawnp so the opener gets this process's environment.
extern char** environ;

namespace {

// The mutex guards the opener name between SetFileOpener and ShellExecuteExW, which may run on
// different threads.
std::mutex g_openerMutex;
std::string& Opener() {
  static std::string opener = "xdg-open";
  return opener;
}

// Runs one modal file/folder question: the seam's answer, or the dialog.
INT_PTR AskPath(ui::ModalRequest::Kind kind, CWnd* owner, const std::wstring& filter, std::wstring& path,
                const std::function<QString(QWidget*)>& real) {
  ui::ModalRequest req;
  req.kind = kind;
  req.owner = owner;
  req.filter = filter;
  // The seam answers file dialogs at once (they have no window of their own).
  if (ui::ModalAnswer answer = ui::detail::CurrentModalAnswer()) {
    // When the seam answers, the path is written only on IDOK, and every other result becomes
    // IDCANCEL.
    INT_PTR r = answer(req);
    if (r == IDOK) path = req.path;
    return r == IDOK ? IDOK : IDCANCEL;
  }
  CWnd* top = owner ? owner->GetTopLevelParent() : nullptr;
  // The dialog is parented to the widget of the owner's top-level window. With no owner it has no
  // parent.
  QString chosen = real(top ? top->GetWidget()->window() : nullptr);
  // QFileDialog returns an empty string when the user cancels.
  if (chosen.isEmpty()) return IDCANCEL;
  path = chosen.toStdWString();
  return IDOK;
}

// "name|patterns|name|patterns||" -> Qt's "name (patterns);;..."
QString QtFilter(const std::wstring& filter) {
  // For example, L"Videos (*.mp4)|*.mp4;*.avi|All|*.*||" becomes "Videos (*.mp4 *.avi);;All
  // (*.*)". A name's own bracket text is dropped, semicolons become spaces, and the empty name
  // ends the loop.
  QStringList parts = QString::fromStdWString(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    QString name = parts[i];
    out << (name.contains('(') ? name.left(name.indexOf('(')).trimmed() : name) + " (" + patterns + ")";
  }
  return out.join(";;");
}

}  // namespace

LPITEMIDLIST SHBrowseForFolderW(BROWSEINFOW* info) {
  if (!info) return nullptr;
  std::wstring path;
  CWnd* owner = CWnd::FromHandle(info->hwndOwner);
  // The root item's path is used as the folder the dialog starts in.
  std::wstring root = info->pidlRoot ? info->pidlRoot->path : L"";
  QString title = info->lpszTitle ? QString::fromStdWString(info->lpszTitle) : QString();
  INT_PTR r = AskPath(ui::ModalRequest::Kind::FolderBrowse, owner, L"", path, [&](QWidget* parent) {
    return QFileDialog::getExistingDirectory(parent, title, QString::fromStdWString(root));
  });
  if (r != IDOK || path.empty()) return nullptr;
  std::error_code ec;
  // The answer must be an existing directory. A seam answer naming a missing folder gives null.
  if (!std::filesystem::is_directory(win32::ToUtf8(path), ec)) return nullptr;
  if (info->pszDisplayName) {
    std::wstring name = std::filesystem::path(win32::ToUtf8(path)).filename().wstring();
    // A path such as "/" has no filename part, so the whole path becomes the display name instead.
    if (name.empty()) name = path;
    // The display name is cut to MAX_PATH - 1 characters, leaving room for the terminator.
    name = name.substr(0, MAX_PATH - 1);
    std::copy(name.begin(), name.end(), info->pszDisplayName);
    info->pszDisplayName[name.size()] = 0;
  }
  // The caller owns the returned item and frees it with ILFree.
  return new ITEMIDLIST{path};
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR path) {
  // Paths of MAX_PATH characters or more are rejected, and the buffer is left untouched.
  if (!pidl || !path || pidl->path.size() >= MAX_PATH) return FALSE;
  std::copy(pidl->path.begin(), pidl->path.end(), path);
  path[pidl->path.size()] = 0;
  return TRUE;
}

LPITEMIDLIST ILCreateFromPathW(LPCWSTR path) {
  if (!path) return nullptr;
  std::error_code ec;
  if (!std::filesystem::exists(win32::ToUtf8(path), ec)) return nullptr;
  return new ITEMIDLIST{path};
}

void ILFree(LPITEMIDLIST pidl) { delete pidl; }

CFileDialog::CFileDialog(BOOL openFileDialog, LPCWSTR defaultExt, LPCWSTR fileName, DWORD flags, LPCWSTR filter,
                         CWnd* parent)
    : open_(openFileDialog),
      defaultExt_(defaultExt ? defaultExt : L""),
      filter_(filter ? filter : L""),
      path_(fileName ? fileName : L""),
      flags_(flags),
      parent_(parent) {}

INT_PTR CFileDialog::DoModal() {
  std::wstring chosen;
  QString filter = QtFilter(filter_);
  // Open and save both use the FileOpen kind of request. Only the real dialog differs between the
  // two.
  INT_PTR r = AskPath(ui::ModalRequest::Kind::FileOpen, parent_, filter_, chosen, [&](QWidget* parent) {
    return open_ ? QFileDialog::getOpenFileName(parent, QString(), QString::fromStdWString(path_), filter)
                 : QFileDialog::getSaveFileName(parent, QString(), QString::fromStdWString(path_), filter);
  });
  if (r != IDOK) return IDCANCEL;
  std::error_code ec;
  // OFN_FILEMUSTEXIST is checked only for open dialogs, and only by testing for a regular file.
  if (open_ && (flags_ & OFN_FILEMUSTEXIST) && !std::filesystem::is_regular_file(win32::ToUtf8(chosen), ec))
    return IDCANCEL;
  // path_ changes only on success, so a cancelled dialog keeps the name it started with.
  path_ = chosen;
  return IDOK;
}

std::wstring CFileDialog::GetFileName() const {
  // Both '/' and '\\' count as separators.
  auto slash = path_.find_last_of(L"/\\");
  return slash == std::wstring::npos ? path_ : path_.substr(slash + 1);
}

namespace ui {
void SetFileOpener(const std::string& program) {
  std::lock_guard lock(g_openerMutex);
  // An empty program name restores the default opener, xdg-open.
  Opener() = program.empty() ? std::string("xdg-open") : program;
}
}  // namespace ui

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info) return FALSE;
  std::wstring file;
  // With SEE_MASK_IDLIST, the item's path takes precedence over lpFile.
  if ((info->fMask & SEE_MASK_IDLIST) && info->lpIDList) file = static_cast<ITEMIDLIST*>(info->lpIDList)->path;
  else if (info->lpFile) file = info->lpFile;
  std::error_code ec;
  std::string path = win32::ToUtf8(file);
  if (file.empty() || !std::filesystem::exists(path, ec)) {
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(SE_ERR_FNF));
    return FALSE;
  }
  std::string opener;
  {
    std::lock_guard lock(g_openerMutex);
    // The name is copied under the lock, so the spawn does not hold the mutex.
    opener = Opener();
  }
  // posix_spawnp searches PATH for the opener, which receives the file path as its only argument.
  std::vector<char*> argv{opener.data(), path.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(SE_ERR_NOASSOC));
    return FALSE;
  }
  // The opener is not waited for; a thread reaps it when it ends.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  // Under the ShellExecute convention, an hInstApp above 32 means success.
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(42));
  return TRUE;
}

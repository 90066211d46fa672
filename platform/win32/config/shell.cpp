/*
 * Maps shell folder ids to directories taken from the environment and from user-dirs.dirs, starts
 * files or URLs as detached processes, and reports disk space, the executable's path and the
 * current directory through POSIX calls. FolderOf picks a folder's path, and ResolveFolder trims
 * it, checks it against MAX_PATH, optionally creates it and copies it for both folder functions.
 * ShellExecuteW either runs an executable directly with arguments from SplitArgs or hands the
 * target to xdg-open. SpawnDetached double-forks and reports a failed exec through a pipe, and
 * SpawnErrorToShell turns that errno into an SE_ERR value. Every call reads the environment afresh
 * and no state is kept between calls.
 */
#include "win32/config/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "win32/debug.h"
#include "win32/handles.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

// An unset variable comes back empty, so callers treat unset and set-to-empty alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// XDG_<NAME>_DIR from user-dirs.dirs: a line NAME="$HOME/sub" or NAME="/abs".
std::optional<std::string> UserDir(const std::string& name) {
  std::string config = Env("XDG_CONFIG_HOME");
  std::string home = Env("HOME");
  // XDG_CONFIG_HOME wins; $HOME/.config applies only when it is empty, and with neither set there
  // is no file to read.
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (config.empty()) return std::nullopt;
  // A missing or unreadable file reads no lines, and the function then returns nullopt.
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line, key = "XDG_" + name + "_DIR=";
  while (std::getline(in, line)) {
    // The key ends in "_DIR=", so XDG_PICTURES_DIR cannot match a longer name, and lines with
    // leading spaces are skipped.
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      if (home.empty()) return std::nullopt;
      // Example: with HOME=/home/u, "$HOME/Pictures" becomes "/home/u/Pictures"; substr(5) drops
      // the five characters of "$HOME".
      value = home + value.substr(5);
    }
    // A relative result skips the line and the search goes on, so the first absolute match wins.
    if (value.empty() || value.front() != '/') continue;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> FolderOf(int csidl) {
  std::string home = Env("HOME");
  auto under = [&](const char* sub) -> std::optional<std::string> {
    if (home.empty()) return std::nullopt;
    return home + "/" + sub;
  };
  // Masking the low byte drops CSIDL_FLAG_CREATE, so 0x801a resolves like CSIDL_APPDATA.
  switch (csidl & 0xff) {
    case CSIDL_APPDATA: {
      std::string data = Env("XDG_DATA_HOME");
      // XDG_DATA_HOME is used as given, without checking that it is absolute.
      if (!data.empty()) return data;
      return under(".local/share");
    }
    case CSIDL_MYPICTURES:
      if (auto dir = UserDir("PICTURES")) return dir;
      return under("Pictures");
    case CSIDL_MYVIDEO:
      if (auto dir = UserDir("VIDEOS")) return dir;
      return under("Videos");
    case CSIDL_PROGRAM_FILES: {
      std::string dir = Env("ZORCAM_PROGRAM_FILES_DIR");
      // /opt is used both when the variable is unset and when it is empty.
      return dir.empty() ? std::string("/opt") : dir;
    }
    default:
      return std::nullopt;
  }
}

// Resolves, optionally creates, and copies into a MAX_PATH buffer.
bool ResolveFolder(int csidl, bool create, LPWSTR out) {
  auto folder = FolderOf(csidl);
  if (!folder) return false;
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  std::wstring wide = win32::FromUtf8(*folder);
  // The length is counted in wide characters and must leave room for the terminator: 259
  // characters fit, 260 fail.
  if (wide.size() >= MAX_PATH) return false;
  if (create) {
    std::error_code ec;
    fs::create_directories(*folder, ec);
    // The error code is not checked; success depends only on a directory existing afterwards, so a
    // plain file at that path fails.
    if (!fs::is_directory(*folder, ec)) return false;
  }
  wide.copy(out, wide.size());
  out[wide.size()] = L'\0';
  return true;
}

// Packs a small integer into HINSTANCE, the type ShellExecuteW returns.
HINSTANCE Result(int value) { return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(value)); }

// Splits a parameter string as a Windows program's command line is split:
// at spaces and tabs, except inside double quotes, which group a path with
// spaces into one argument and are removed ("" inside quotes is one quote).
std::vector<std::string> SplitArgs(LPCWSTR params) {
  std::vector<std::string> out;
  if (!params) return out;
  std::string all = win32::ToUtf8(params), word;
  bool quoted = false, started = false;
  // Example: `"a b" c` gives ["a b", "c"], `""` gives one empty argument, and `"x""y"` gives
  // `x"y`.
  for (size_t i = 0; i < all.size(); ++i) {
    char c = all[i];
    if (c == '"') {
      if (quoted && i + 1 < all.size() && all[i + 1] == '"') {
        word.push_back('"');
        ++i;
      } else {
        quoted = !quoted;
      }
      started = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      // Runs of blanks add no empty arguments, because started is false after the first one.
      if (started) out.push_back(std::move(word));
      word.clear();
      started = false;
    } else {
      word.push_back(c);
      started = true;
    }
  }
  if (started) out.push_back(std::move(word));
  return out;
}

// Starts argv[0] (searched in PATH when it has no '/') detached from this
// process: a child starts a new session, forks the program and exits at once,
// so the program is never our child and never a zombie of ours. A close-on-
// exec pipe reports a failed exec back. Returns 0 or the errno of the exec.
int SpawnDetached(const std::vector<std::string>& args, const std::string& directory) {
  std::vector<char*> argv;
  // The pointers point into args, which lives until this function returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipefd[2];
  // With close-on-exec, a successful exec closes the program's write end and the parent reads EOF;
  // a failed exec leaves it open to send errno.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return errno;
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return err;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(pipefd[0]);
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      int err = 0;
      // chdir happens in the grandchild, so this process keeps its directory; a chdir failure is
      // reported like a failed exec.
      if (!directory.empty() && ::chdir(directory.c_str()) != 0) err = errno;
      if (err == 0) {
        ::execvp(argv[0], argv.data());
        err = errno;
      }
      ssize_t ignored = ::write(pipefd[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  ::close(pipefd[1]);
  int status = 0;
  // Reaping the intermediate child here keeps it from staying a zombie; EINTR only retries the
  // wait.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  // The read blocks until the grandchild execs or writes its error.
  do {
    n = ::read(pipefd[0], &err, sizeof err);  // EOF once the program has exec'd
  } while (n < 0 && errno == EINTR);
  ::close(pipefd[0]);
  // A whole int means chdir or exec failed; an error of 0 still maps to ECHILD, so this case never
  // reports success.
  if (n == static_cast<ssize_t>(sizeof err)) return err != 0 ? err : ECHILD;
  // No error from the grandchild while the intermediate child failed means the second fork failed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return EAGAIN;
  return 0;
}

int SpawnErrorToShell(int err) {
  // Unlisted errors, EAGAIN among them, become SE_ERR_NOASSOC (31).
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return SE_ERR_FNF;
    case EACCES:
    case EPERM:
      return SE_ERR_ACCESSDENIED;
    case ENOMEM:
      return SE_ERR_OOM;
    default:
      return SE_ERR_NOASSOC;
  }
}

}  // namespace

BOOL SHGetSpecialFolderPathW(HWND, LPWSTR pszPath, int csidl, BOOL fCreate) {
  if (!pszPath) return FALSE;
  return ResolveFolder(csidl, fCreate != FALSE, pszPath) ? TRUE : FALSE;
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  // An unknown id gives E_FAIL; hToken and dwFlags are not consulted.
  if (!FolderOf(csidl)) return E_FAIL;
  return ResolveFolder(csidl, (csidl & CSIDL_FLAG_CREATE) != 0, pszPath) ? S_OK : E_FAIL;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                        LPCWSTR lpDirectory, int) {
  // A null verb means "open"; any other verb, such as "edit", returns 31.
  if (lpOperation && std::wstring_view(lpOperation) != L"open") return Result(SE_ERR_NOASSOC);
  if (!lpFile || !*lpFile) return Result(SE_ERR_FNF);
  std::string file = win32::ToUtf8(lpFile);
  std::string directory = lpDirectory ? win32::ToUtf8(lpDirectory) : std::string();
  std::vector<std::string> args;
  // Any name containing "://" counts as a URL and is passed to xdg-open without being stat'ed.
  bool url = file.find("://") != std::string::npos;
  struct stat st {};
  if (!url) {
    if (::stat(file.c_str(), &st) != 0) return Result(SE_ERR_FNF);
    // A relative name is resolved here, before the program changes directory.
    file = fs::absolute(file).string();
  }
  // Only a regular file with execute permission runs directly; directories and other files go to
  // xdg-open, and lpParameters is dropped for them.
  if (!url && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0) {
    args.push_back(file);
    for (std::string& a : SplitArgs(lpParameters)) args.push_back(std::move(a));
  } else {
    args = {"xdg-open", file};
  }
  int err = SpawnDetached(args, directory);
  if (err != 0) {
    OutputDebugStringW((L"[Shell] cannot start " + win32::FromUtf8(args[0]) + L"\n").c_str());
    return Result(SpawnErrorToShell(err));
  }
  // 42 is an arbitrary value above 32, meaning success; it shows only that the exec succeeded.
  return Result(42);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, ULONGLONG* lpFreeBytesAvailableToCaller,
                         ULONGLONG* lpTotalNumberOfBytes, ULONGLONG* lpTotalNumberOfFreeBytes) {
  // A null name means the current directory.
  std::string path = lpDirectoryName ? win32::ToUtf8(lpDirectoryName) : std::string(".");
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) {
    // Any errno other than ENOENT or ENOTDIR is reported as access denied.
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Block counts are in f_frsize units, with f_bsize used when that is 0. Example: 4096 × 1000
  // available blocks gives 4,096,000 bytes.
  ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // f_bavail leaves out blocks reserved for the superuser, so this value can be smaller than the
  // total free bytes.
  if (lpFreeBytesAvailableToCaller) *lpFreeBytesAvailableToCaller = unit * vfs.f_bavail;
  if (lpTotalNumberOfBytes) *lpTotalNumberOfBytes = unit * vfs.f_blocks;
  if (lpTotalNumberOfFreeBytes) *lpTotalNumberOfFreeBytes = unit * vfs.f_bfree;
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  // Only a null hModule, meaning the running program, is supported.
  if (hModule || !lpFilename || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  std::wstring wide = win32::FromUtf8(exe.string());
  // nSize is at least 1 here, so nSize - 1 cannot wrap. Example: a 30-character path with nSize 10
  // copies 9 characters and returns 9.
  size_t n = std::min<size_t>(wide.size(), nSize - 1);
  wide.copy(lpFilename, n);
  lpFilename[n] = L'\0';
  if (n < wide.size()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return static_cast<DWORD>(n);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) return FALSE;
  // Every chdir failure is reported as ERROR_PATH_NOT_FOUND.
  if (::chdir(win32::ToUtf8(lpPathName).c_str()) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return 0;
  std::wstring wide = win32::FromUtf8(cwd.string());
  // Example: for "/home/u" (7 characters), a 7-character buffer returns 8 and copies nothing; an
  // 8-character buffer copies it and returns 7.
  if (!lpBuffer || nBufferLength <= wide.size()) return static_cast<DWORD>(wide.size() + 1);
  wide.copy(lpBuffer, wide.size());
  lpBuffer[wide.size()] = L'\0';
  return static_cast<DWORD>(wide.size());
}

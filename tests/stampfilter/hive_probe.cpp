// Test helper: exits 0 when the machine hive this program uses has the key
// HKEY_LOCAL_MACHINE\<argv[1]>, 1 when it does not, 2 on a bad command line.
// It only reads.
#include <string>

#include "win32/config/registry.h"
#include "win32/text.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::wstring path = win32::FromUtf8(argv[1]);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 1;
  RegCloseKey(key);
  return 0;
}

// The resource registry: (type, id) -> bytes that live as long as the process.
#include "ui/resources.h"

#include <QByteArray>
#include <QFile>

#include <cwctype>
#include <map>
#include <mutex>
#include <string>

namespace {

std::wstring TypeKey(LPCWSTR type) {
  if (!type) return L"";
  if (IS_INTRESOURCE(type)) return L"#" + std::to_wstring(reinterpret_cast<std::uintptr_t>(type));
  std::wstring t(type);
  for (auto& c : t) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return t;
}

struct Registry {
  std::mutex mutex;
  std::map<std::pair<std::wstring, UINT>, std::span<const std::byte>> entries;
};

Registry& Reg() {
  static Registry r;
  return r;
}

// A found resource: a stable record the HRSRC points at.
struct Found {
  std::span<const std::byte> bytes;
};

}  // namespace

namespace ui {

void RegisterResource(LPCWSTR type, UINT id, std::span<const std::byte> bytes) {
  std::lock_guard lock(Reg().mutex);
  Reg().entries[{TypeKey(type), id}] = bytes;
}

// The Qt resource of a (type, id), copied once into memory that lives as
// long as the process; empty when there is none.
std::span<const std::byte> FromQtResource(const std::wstring& key, UINT id) {
  std::wstring folder;
  if (key == L"PNG") folder = L"PNG";
  else if (key == L"WAVE") folder = L"WAVE";
  else if (key == L"#" + std::to_wstring(RT_BITMAP_ID)) folder = L"BITMAP";
  else if (key == L"#" + std::to_wstring(RT_GROUP_ICON_ID) || key == L"#" + std::to_wstring(RT_ICON_ID)) folder = L"ICON";
  else return {};
  QFile f(QString::fromStdWString(L":/zorcam/" + folder + L"/" + std::to_wstring(id)));
  if (!f.open(QIODevice::ReadOnly)) return {};
  auto* kept = new QByteArray(f.readAll());  // never freed: handed out for the life of the process
  return std::as_bytes(std::span(kept->constData(), static_cast<size_t>(kept->size())));
}

std::span<const std::byte> FindResourceBytes(LPCWSTR type, UINT id) {
  std::wstring key = TypeKey(type);
  std::lock_guard lock(Reg().mutex);
  auto it = Reg().entries.find({key, id});
  if (it != Reg().entries.end()) return it->second;
  auto bytes = FromQtResource(key, id);
  if (!bytes.empty()) Reg().entries[{key, id}] = bytes;
  return bytes;
}

void ClearResources() {
  std::lock_guard lock(Reg().mutex);
  Reg().entries.clear();
}

}  // namespace ui

HRSRC FindResourceW(HMODULE, LPCWSTR name, LPCWSTR type) {
  if (!IS_INTRESOURCE(name)) return nullptr;
  auto bytes = ui::FindResourceBytes(type, static_cast<UINT>(reinterpret_cast<std::uintptr_t>(name)));
  if (bytes.empty()) return nullptr;
  // One record per distinct byte range, kept for the life of the process.
  static std::mutex mutex;
  static auto& records = *new std::map<const std::byte*, Found*>;  // never destroyed, as the records
  std::lock_guard lock(mutex);
  Found*& f = records[bytes.data()];
  if (!f) f = new Found{bytes};
  f->bytes = bytes;
  return reinterpret_cast<HRSRC>(f);
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  return resource ? static_cast<DWORD>(reinterpret_cast<Found*>(resource)->bytes.size()) : 0;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  return resource ? reinterpret_cast<HGLOBAL>(const_cast<std::byte*>(reinterpret_cast<Found*>(resource)->bytes.data()))
                  : nullptr;
}

LPVOID LockResource(HGLOBAL data) { return reinterpret_cast<LPVOID>(data); }

HINSTANCE AfxGetResourceHandle() { return nullptr; }
HINSTANCE AfxGetInstanceHandle() { return nullptr; }

// The resource registry: (type, id) -> bytes that live as long as the process.
#include "ui/resources.h"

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

std::span<const std::byte> FindResourceBytes(LPCWSTR type, UINT id) {
  std::lock_guard lock(Reg().mutex);
  auto it = Reg().entries.find({TypeKey(type), id});
  return it == Reg().entries.end() ? std::span<const std::byte>() : it->second;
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
  static std::map<const std::byte*, Found*> records;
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
  return resource ? const_cast<std::byte*>(reinterpret_cast<Found*>(resource)->bytes.data()) : nullptr;
}

LPVOID LockResource(HGLOBAL data) { return data; }

HINSTANCE AfxGetResourceHandle() { return nullptr; }
HINSTANCE AfxGetInstanceHandle() { return nullptr; }

// Resources by numeric id, built into the program.
//
// The program's resource module (app/res) provides the bytes of every
// picture, sound and icon by (type, id), in one of two ways: it registers
// them here at start-up, or it builds them into the program as Qt resources
// named ":/zorcam/<TYPE>/<id>" (TYPE: PNG, BITMAP, WAVE, ICON), which the
// lookup reads when nothing is registered. The bytes are kept for the life
// of the process and never move, so pointers into them stay valid (GDI+
// streams over them need that).
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "ui/types.h"

// Resource types. Named types ("PNG") are strings; the standard ones are
// small numbers passed as MAKEINTRESOURCEW.
constexpr UINT RT_BITMAP_ID = 2;
constexpr UINT RT_ICON_ID = 3;
constexpr UINT RT_GROUP_ICON_ID = 14;
inline LPCWSTR const RT_BITMAP = MAKEINTRESOURCEW(RT_BITMAP_ID);
inline LPCWSTR const RT_GROUP_ICON = MAKEINTRESOURCEW(RT_GROUP_ICON_ID);
inline LPCWSTR const RT_WAVE = L"WAVE";
inline LPCWSTR const RT_PNG = L"PNG";

namespace ui {

// Registers (or replaces) a resource. `bytes` must stay valid and unchanged
// for the life of the process (static data of the resource module).
// Any thread; usually called once at start-up.
void RegisterResource(LPCWSTR type, UINT id, std::span<const std::byte> bytes);
// The bytes of a resource, or an empty span.
std::span<const std::byte> FindResourceBytes(LPCWSTR type, UINT id);
// Removes every registered resource (tests).
void ClearResources();

}  // namespace ui

// The usual lookup sequence, for code written against it.
struct HRSRC__;
using HRSRC = HRSRC__*;
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*;  // the same handle type as the COM layer's memory blocks
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
HINSTANCE AfxGetResourceHandle();
HINSTANCE AfxGetInstanceHandle();

// Icon resource (PNG bytes registered under RT_GROUP_ICON); null when missing.
HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
// Bitmap resource as a handle owned by the caller (DeleteObject).
HBITMAP LoadBitmapW(HINSTANCE instance, LPCWSTR name);
BOOL DeleteObject(HGDIOBJ object);

/*
 * Implements the thumbnail lists. CNBBaseList keeps one loader record per list item, in list
 * order, and custom-draws each item from its record. It queues a record for loading the first time
 * that item is drawn, and turns clicks, double clicks and the space key into virtual calls.
 * CNBPreviewListCtrl fills it from two folders and opens or deletes files; CNBEffectListCtrl fills
 * it from the effect manager's layer list and publishes clicks under its key. Every reload goes
 * ClearItems, LoadItems, then AfterLoad.
 */
#include "controls/thumbnail_list.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "com/com.h"
#include "config/result_codes.h"
#include "controls/effect_access.h"
#include "controls/png_picture.h"
#include "effects/effect_mgr.h"
#include "ui/shell_dialogs.h"
#include "win32/text.h"

// ---- CNBBaseList -------------------------------------------------------------

CNBBaseList::CNBBaseList() {
  m_imageList.Create(55, 40, ILC_COLOR24, 0, 1);
  // The destructor calls CoUninitialize only when this succeeded, which keeps the two calls
  // balanced.
  m_bComInitialised = SUCCEEDED(CoInitialize(nullptr));
  // Records are released after the default handling, once the list items are gone.
  OnMessage(WM_DESTROY, [this](WPARAM, LPARAM) {
    LRESULT r = Default();
    ClearItems();
    return r;
  });
}

CNBBaseList::~CNBBaseList() {
  if (m_hWnd) DestroyWindow();  // while this object's handlers can still run
  // Normally cleared at WM_DESTROY; a list object that never had a window
  // (or outlived it) still gives its records up here.
  for (ThumbnailItem* item : m_items) ReleaseThumbnailItem(item);
  m_items.clear();
  m_imageList.DeleteImageList();
  if (m_bComInitialised) CoUninitialize();
}

void CNBBaseList::Initialise() {
  InsertColumn(0, L"Picture", LVCFMT_LEFT, 70);
  if (GetImageList(LVSIL_NORMAL) == nullptr) SetImageList(&m_imageList, LVSIL_NORMAL);
  SetView(LV_VIEW_ICON);
  SetIconSpacing(105, 75);
}

HRESULT CNBBaseList::AddFile(const std::wstring& path) {
  // The record is given the window and its index, which matches the list item inserted below while
  // records and items stay in step.
  ThumbnailItem* item = CreateThumbnailItem(path, m_hWnd, static_cast<int>(m_items.size()));
  m_items.push_back(item);
  if (InsertItem(GetItemCount(), L"", 0) < 0) return E_INVALIDARG;
  return S_OK;
}

void CNBBaseList::ClearItems() {
  // Guarded so that this also works on an object that has no window.
  if (m_hWnd) DeleteAllItems();
  for (ThumbnailItem* item : m_items) ReleaseThumbnailItem(item);
  m_items.clear();
}

HRESULT CNBBaseList::LoadItems() {
  std::vector<std::wstring> paths;
  const HRESULT hr = EnumerateItems(paths);
  // The result of each AddFile is ignored; only the enumeration's code is returned.
  for (const std::wstring& path : paths) AddFile(path);
  return hr;
}

HRESULT CNBBaseList::DeleteSelected() {
  // No selection (-1) or an index past the records does nothing and reports success.
  if (m_nSelected < 0 || m_nSelected >= static_cast<int>(m_items.size())) return S_OK;
  // Copied, because DeleteItemFile may reload the list and free the record.
  const std::wstring path = m_items[m_nSelected]->path;
  if (!DeleteItemFile(path)) return S_OK;
  // The effect list may have reloaded itself meanwhile; look again.
  if (m_nSelected >= static_cast<int>(m_items.size())) return S_OK;
  ReleaseThumbnailItem(m_items[m_nSelected]);
  m_items.erase(m_items.begin() + m_nSelected);
  if (!DeleteItem(m_nSelected)) return E_INVALIDARG;
  // The selected index keeps its value: the item that moves into the
  // deleted place is drawn as selected.
  ClearItems();
  LoadItems();
  AfterLoad();
  return S_OK;
}

int CNBBaseList::ItemState(int index) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return -1;
  ThumbnailItem* item = m_items[index];
  // Read under the record's lock because the loader may be changing it.
  EnterCriticalSection(&item->lock);
  const int state = item->state;
  LeaveCriticalSection(&item->lock);
  return state;
}

const std::wstring* CNBBaseList::ItemPath(int index) const {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return &m_items[index]->path;
}

BOOL CNBBaseList::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // The layer passes the parent's WM_NOTIFY here (OCM_NOTIFY when it goes through WindowProc).
  if ((message == WM_NOTIFY || message == OCM_NOTIFY) && lParam != 0) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header->code == NM_CUSTOMDRAW) {
      *result = OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam));
      return TRUE;
    }
    if (header->code == NM_CLICK || header->code == NM_DBLCLK) {
      // A click on empty space gives an iItem of -1 and is swallowed without a callback.
      const int index = reinterpret_cast<NMITEMACTIVATE*>(lParam)->iItem;
      if (index >= 0 && index < static_cast<int>(m_items.size())) {
        const std::wstring path = m_items[index]->path;  // the handler may reload the list
        if (header->code == NM_CLICK) {
          OnItemClick(index, path);
        } else {
          OnItemDoubleClick(index, path);
        }
      }
      *result = 0;
      return TRUE;
    }
  }
  return CListCtrl::OnChildNotify(message, wParam, lParam, result);
}

BOOL CNBBaseList::PreTranslateMessage(MSG* msg) {
  // Space on the list with a valid selection calls OnItemSpace: the preview list opens the file,
  // and the effect list publishes the index.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_SPACE && msg->hwnd == m_hWnd && m_nSelected >= 0 &&
      m_nSelected < static_cast<int>(m_items.size())) {
    const std::wstring path = m_items[m_nSelected]->path;
    OnItemSpace(m_nSelected, path);
  }
  return CListCtrl::PreTranslateMessage(msg);  // the key goes on as usual
}

LRESULT CNBBaseList::OnCustomDraw(NMLVCUSTOMDRAW* draw) {
  const DWORD stage = draw->nmcd.dwDrawStage;
  // Asking for item notifications at the start of each paint makes CDDS_ITEMPREPAINT arrive for
  // every item.
  if (stage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (stage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  const int index = static_cast<int>(draw->nmcd.dwItemSpec);
  if (index < 0 || index >= static_cast<int>(m_items.size())) return CDRF_DODEFAULT;
  CRect rect(draw->nmcd.rc);
  // Example: a 105-pixel-wide item rectangle becomes 91 pixels wide after the 7-pixel inset on
  // each side.
  rect.left += 7;
  rect.right -= 7;
  DrawItem(CDC::FromHandle(draw->nmcd.hdc), index, rect, draw->nmcd.uItemState);
  // Skipping the default drawing hides the list's own icon and label.
  return CDRF_SKIPDEFAULT;
}

void CNBBaseList::DrawItem(CDC* dc, int index, CRect rect, UINT itemState) {
  ThumbnailItem* item = m_items[index];
  EnterCriticalSection(&item->lock);
  // Only the first draw queues the record; the queued state stops later redraws from queuing it
  // again.
  if (item->state == kItemNotLoaded) {
    item->state = kItemQueued;
    QueueThumbnailItem(item);
  }
  // Under the lock: the loader may be storing the finished picture.
  DrawPicture(dc, item->picture, rect.left, rect.top, rect.Width(), rect.Height());
  LeaveCriticalSection(&item->lock);

  // A video gets the badge drawn over the whole thumbnail rectangle.
  if (HasExtension(item->path, L"wmv")) {
    DrawPicture(dc, thumbnail_loader::VideoBadge(), rect.left, rect.top, rect.Width(), rect.Height());
  }
  // List focus is followed as the selection: when the focused item is drawn and is not yet
  // selected, the selection moves to it and both the old and the new item are redrawn, so the
  // frame moves with it.
  if ((itemState & CDIS_FOCUS) && index != m_nSelected) {
    const int old = m_nSelected;
    m_nSelected = index;
    if (old >= 0) RedrawItems(old, old);
    RedrawItems(index, index);
  }
  if (index == m_nSelected) {
    // Example: a 91 x 75 rectangle at (7, 0) gets its 8-pixel frame at (11, 4), 83 x 67, with the
    // stroke centred on that outline.
    DrawPictureFrame(dc, kSelectionArgb, 8.0f, rect.left + 4, rect.top + 4, rect.Width() - 8, rect.Height() - 8);
  }
}

// ---- CNBPreviewListCtrl --------------------------------------------------------

void CNBPreviewListCtrl::SetFolders(const std::wstring& photoFolder, const std::wstring& videoFolder) {
  m_strPhotoFolder = photoFolder;
  m_strVideoFolder = videoFolder;
  ClearItems();
  LoadItems();
  AfterLoad();
}

HRESULT CNBPreviewListCtrl::ListFolder(const std::wstring& folder,
                                       std::initializer_list<const wchar_t*> extensions,
                                       std::vector<std::wstring>& paths) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator it(fs::path(folder), error);
  if (error) return NBEM_E_DLL_PATH;
  // Each name with its lower-case form: the list is sorted by name without
  // regard to case (then by the exact name), as the effect layers are.
  std::vector<std::pair<std::wstring, std::wstring>> found;
  // Example: "C:/Shots" gives the prefix "C:/Shots/", while "C:/Shots/" is used unchanged; a
  // folder ending in a backslash still gets a slash appended.
  const std::wstring prefix = (!folder.empty() && folder.back() == L'/') ? folder : folder + L"/";
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return NBEM_E_LOAD_DLL;  // nothing of this folder, not even what was found
    std::error_code kind;
    // An entry whose kind cannot be read counts as a file, since is_directory then answers false.
    if (it->is_directory(kind)) continue;
    const std::wstring name = it->path().filename().wstring();
    for (const wchar_t* ext : extensions) {
      if (HasExtension(name, ext)) {
        std::wstring key = name;
        // Lower-casing goes character by character through towlower under the current C locale.
        for (wchar_t& c : key) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        found.emplace_back(std::move(key), name);
        // A name is added once, even when several extensions match it.
        break;
      }
    }
  }
  if (error) return NBEM_E_LOAD_DLL;
  // Pairs sort by the lower-case key, then by the exact name. For example, "A.jpg" comes before
  // "a.jpg", and both come before "b.jpg".
  std::sort(found.begin(), found.end());
  for (const auto& [key, name] : found) paths.push_back(prefix + name);
  return S_OK;
}

HRESULT CNBPreviewListCtrl::EnumerateItems(std::vector<std::wstring>& paths) {
  const HRESULT photos = ListFolder(m_strPhotoFolder, {L"jpeg", L"jpg", L"bmp"}, paths);
  const HRESULT videos = ListFolder(m_strVideoFolder, {L"wmv"}, paths);
  // A failure of the photo folder takes precedence; otherwise the video folder's code is returned,
  // so a video failure shows even when the photos succeeded.
  return photos < 0 ? photos : videos;
}

void CNBPreviewListCtrl::OnItemDoubleClick(int, const std::wstring& path) {
  // Opened only to check that the file can still be read; the path goes to fopen as UTF-8.
  std::FILE* file = std::fopen(win32::ToUtf8(path).c_str(), "rb");
  if (file == nullptr) {
    // Gone (deleted outside the program): show the folders as they are now.
    ClearItems();
    LoadItems();
    AfterLoad();
    return;
  }
  std::fclose(file);
  // The file is opened through a shell item ID list, maximised, with the list as the owner window.
  LPITEMIDLIST list = ILCreateFromPathW(path.c_str());
  if (list == nullptr) return;
  SHELLEXECUTEINFOW info;
  info.fMask = SEE_MASK_IDLIST;
  info.hwnd = m_hWnd;
  info.lpIDList = list;
  info.nShow = SW_MAXIMIZE;
  ShellExecuteExW(&info);
  ILFree(list);
}

bool CNBPreviewListCtrl::DeleteItemFile(const std::wstring& path) {
  std::error_code error;
  // Success needs both a removed file and no error; a file that is already missing gives false, so
  // DeleteSelected stops there.
  return std::filesystem::remove(std::filesystem::path(path), error) && !error;
}

// ---- CNBEffectListCtrl ---------------------------------------------------------

namespace {
// One publisher is shared by all effect lists and installed through SetPublisher.
CNBEffectListCtrl::Publisher& EffectPublisher() {
  static CNBEffectListCtrl::Publisher publisher;
  return publisher;
}
void Publish(const std::wstring& key, int value) {
  // Nothing is published while no publisher is installed.
  if (EffectPublisher()) EffectPublisher()(key, value);
}
}  // namespace

void CNBEffectListCtrl::SetPublisher(Publisher publisher) { EffectPublisher() = std::move(publisher); }

HRESULT CNBEffectListCtrl::EnumerateItems(std::vector<std::wstring>& paths) {
  HRESULT hr = S_OK;
  INBEffectMgr* manager = CurrentEffectManager(&hr);
  // Any failure code from obtaining the manager is replaced by NIMBO_E_FAIL.
  if (manager == nullptr) return NIMBO_E_FAIL;
  std::vector<EffectListEntry> entries;
  // Paths keep whatever entries the manager returned, and the manager's code is passed on as the
  // result.
  hr = manager->GetEffectList(m_strLayerName, entries);
  for (const EffectListEntry& entry : entries) paths.push_back(entry.thumbnailPath);
  return hr;
}

// Publishes the clicked index under the page's key; the selection frame itself follows through
// focus tracking in DrawItem or SetAnnouncedItem.
void CNBEffectListCtrl::OnItemClick(int index, const std::wstring&) { Publish(m_strKey, index); }

bool CNBEffectListCtrl::DeleteItemFile(const std::wstring&) {
  if (INBEffectMgr* manager = CurrentEffectManager()) {
    // The index is taken before publishing, since publishing -1 moves the selection to -1.
    const int index = m_nSelected;
    Publish(m_strKey, -1);
    manager->DeleteScreenCover(index);
  }
  // Always false, so DeleteSelected does nothing more after this call.
  return false;
}

void CNBEffectListCtrl::AfterLoad() {
  // The shift is applied to each item's current position, so every call moves the items again.
  for (int i = GetItemCount() - 1; i >= 0; --i) {
    POINT p{};
    // An item whose position cannot be read is left where it is.
    if (!GetItemPosition(i, &p)) continue;
    SetItemPosition(i, POINT{p.x + 9, p.y + 14});
  }
}

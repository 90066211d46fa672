// The thumbnail lists: list views in icon view that draw every item
// themselves and fetch item pictures lazily through the thumbnail loader, so
// that a folder of many files opens at once and fills in as pictures arrive.
// CNBBaseList holds the items, draws them, loads their pictures and
// dispatches clicks; CNBPreviewListCtrl lists the captured photos and videos,
// CNBEffectListCtrl the pictures of an effect layer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "controls/thumbnail_loader.h"
#include "ui/window.h"  // before controls.h: its gdi.h uses CDC before declaring it
#include "ui/controls.h"

class CNBBaseList : public CListCtrl {
 public:
  // Creates the image list (55 x 40, 24-bit, grows by one) and initialises
  // COM on the constructing thread.
  CNBBaseList();
  ~CNBBaseList() override;

  // After the window exists: column 0 "Picture", the list's own image list
  // when it has none, icon view, icon spacing 105 x 75.
  void Initialise();

  // Appends an item for `path` (placeholder picture); E_INVALIDARG when the
  // list item cannot be inserted.
  HRESULT AddFile(const std::wstring& path);
  // Deletes every list item and gives up every item record (queued ones are
  // abandoned to the loader).
  void ClearItems();
  // EnumerateItems, then AddFile for each; the result is EnumerateItems's.
  HRESULT LoadItems();
  // Deletes the selected item's file (DeleteItemFile) and its item, then
  // reloads. Nothing when the selection names no item or the file stays.
  HRESULT DeleteSelected();

  int GetSelectedIndex() const { return m_nSelected; }
  int ItemRecordCount() const { return static_cast<int>(m_items.size()); }
  // The state of item `index` (tests and screenshots), -1 for no such item.
  int ItemState(int index);
  const std::wstring* ItemPath(int index) const;

  // ---- What the concrete lists supply --------------------------------------
  virtual HRESULT EnumerateItems(std::vector<std::wstring>& paths) = 0;
  virtual void OnItemClick(int index, const std::wstring& path) = 0;
  virtual void OnItemDoubleClick(int index, const std::wstring& path) = 0;
  virtual void OnItemSpace(int index, const std::wstring& path) = 0;
  virtual bool DeleteItemFile(const std::wstring& path) = 0;
  virtual void AfterLoad() = 0;

  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  BOOL PreTranslateMessage(MSG* msg) override;

 protected:
  // The selection frame: half-transparent blue, 8 pixels wide.
  static constexpr DWORD kSelectionArgb = 0x800000FF;

  std::vector<ThumbnailItem*> m_items;  // in list order; owned (see thumbnail_loader.h)
  CImageList m_imageList;               // gives the icon view its item size; holds no pictures
  int m_nSelected = -1;

 private:
  LRESULT OnCustomDraw(NMLVCUSTOMDRAW* draw);
  void DrawItem(CDC* dc, int index, CRect rect, UINT itemState);
  bool m_bComInitialised = false;
};

// The capture window's strip of captured photos and videos.
class CNBPreviewListCtrl : public CNBBaseList {
 public:
  // Stores both folders, then ClearItems, LoadItems, AfterLoad.
  void SetFolders(const std::wstring& photoFolder, const std::wstring& videoFolder);
  const std::wstring& PhotoFolder() const { return m_strPhotoFolder; }
  const std::wstring& VideoFolder() const { return m_strVideoFolder; }

  // Photos (".jpeg", ".jpg", ".bmp") of the photo folder, then videos
  // (".wmv") of the video folder, each in the order the file system gives
  // them. A folder whose listing fails adds nothing: 0x87200006 when it
  // cannot be opened, 0x87200007 when the listing breaks off.
  HRESULT EnumerateItems(std::vector<std::wstring>& paths) override;
  void OnItemClick(int, const std::wstring&) override {}
  // Opens the file with its program; a file that cannot be read any more
  // (deleted outside the program) reloads the strip instead.
  void OnItemDoubleClick(int index, const std::wstring& path) override;
  void OnItemSpace(int index, const std::wstring& path) override { OnItemDoubleClick(index, path); }
  bool DeleteItemFile(const std::wstring& path) override;
  void AfterLoad() override {}

  // One folder's files with one of the extensions, sorted by name (case
  // ignored first, then the exact name).
  static HRESULT ListFolder(const std::wstring& folder, std::initializer_list<const wchar_t*> extensions,
                            std::vector<std::wstring>& paths);

 private:
  std::wstring m_strPhotoFolder;
  std::wstring m_strVideoFolder;
};

// The lists of frames and screen covers on the effect pages.
class CNBEffectListCtrl : public CNBBaseList {
 public:
  // Publishes a value under a notification key; the effect pages install
  // their board here (an empty function publishes nothing).
  using Publisher = std::function<void(const std::wstring& key, int value)>;
  static void SetPublisher(Publisher publisher);

  std::wstring m_strLayerName;  // "Thumbnail\Frame" or "Thumbnail\ScreenCover"
  std::wstring m_strKey;        // the page's notification key
  // The item last announced under the key. It is the list's selected index,
  // so the selection frame marks the current effect and Delete removes it.
  int AnnouncedItem() const { return m_nSelected; }
  void SetAnnouncedItem(int index) { m_nSelected = index; }

  // The thumbnail paths of the layer's entries, from the effect manager
  // (NIMBO_E_FAIL without a player manager).
  HRESULT EnumerateItems(std::vector<std::wstring>& paths) override;
  void OnItemClick(int index, const std::wstring& path) override;
  void OnItemDoubleClick(int, const std::wstring&) override {}
  void OnItemSpace(int index, const std::wstring& path) override { OnItemClick(index, path); }
  // Publishes -1, then deletes the screen cover of the index that was
  // selected before (publishing moves the selection to -1); returns false so
  // that the base class does not go on.
  bool DeleteItemFile(const std::wstring& path) override;
  // Moves every item 9 pixels right and 14 down, from the last to the first.
  void AfterLoad() override;
};

// NotificationBoard: the process-wide publish-and-subscribe board through
// which the current frame and the current screen cover are announced to the
// effect lists and pages that show them. It holds exactly two keys, each
// with a value (-1 at creation) and an ordered list of subscribers.
//
// A subscriber must unsubscribe before it is destroyed: the effect pages do
// so in their destructors, for themselves and for their effect lists, so the
// board never calls into a destroyed object.
//
// User-interface thread only; callbacks run synchronously inside Publish and
// may publish again (nested).
#pragma once

#include <string>
#include <vector>

#include "win32/types.h"

class CNBEffectListCtrl;

inline constexpr const wchar_t* kFrameEffectKey = L"Effect/CurrentFrameEffect";
inline constexpr const wchar_t* kCoverEffectKey = L"Effect/CurrentCoverEffect";
inline constexpr const wchar_t* kFrameLayerName = L"Thumbnail\\Frame";
inline constexpr const wchar_t* kCoverLayerName = L"Thumbnail\\ScreenCover";

class NotificationBoard {
 public:
  using Callback = void (*)(void* context);

  // The board of the process, created on first use.
  static NotificationBoard& Instance();
  // Frees the board (the application, after the tool bar window closed);
  // the next Instance() starts afresh.
  static void Destroy();

  // Each: E_INVALIDARG for a key the board does not hold, else 0.
  // Subscribe appends the pair unless the same pair is already there;
  // Unsubscribe removes the first equal pair; Publish stores the value and
  // then calls the key's subscribers in subscription order.
  HRESULT Subscribe(const std::wstring& key, Callback callback, void* context);
  HRESULT Unsubscribe(const std::wstring& key, Callback callback, void* context);
  HRESULT Publish(const std::wstring& key, int value);
  HRESULT GetNotifiedValue(const std::wstring& key, int* value) const;
  // How many subscribers the key has (-1 for an unknown key).
  int SubscriberCount(const std::wstring& key) const;

 private:
  struct Subscriber {
    Callback callback;
    void* context;
    bool operator==(const Subscriber&) const = default;
  };
  struct Entry {
    std::wstring key;
    int value = -1;
    std::vector<Subscriber> subscribers;
  };
  NotificationBoard();
  Entry* Find(const std::wstring& key);
  const Entry* Find(const std::wstring& key) const;
  std::vector<Entry> entries_;
};

// Binds an effect list to its layer: stores the layer name and the board key,
// subscribes OnEffectNotified with the list, publishes the stored index of
// the layer (settings Frame or ScreenCover; 0 for another layer) and reloads
// the list's items.
void BindEffectList(CNBEffectListCtrl* list, const std::wstring& layerName);
// The list's subscriber: applies the board's value to the effect manager
// (layer * 65536 + (value & 0xFFFF)), stores it in the effect settings (and
// saves them), then moves the list's current-item marker.
void OnEffectNotified(void* list);
// Removes the list's subscription (before the list is destroyed).
void UnbindEffectList(CNBEffectListCtrl* list);

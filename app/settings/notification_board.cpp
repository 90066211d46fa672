/*
 * Implements the notification board as a lazily created process singleton with two fixed keys, and
 * binds effect lists to it. Publish stores a key's value and then calls its subscribers from a
 * copy of the list; they read the value back through GetNotifiedValue. BindEffectList subscribes
 * OnEffectNotified for a list and publishes the stored index. OnEffectNotified turns each value
 * into an effect-manager selection, a settings save and a redraw of the list's marker.
 */
#include "settings/notification_board.h"

#include <algorithm>
#include <memory>

#include "config/settings.h"
#include "controls/thumbnail_list.h"
#include "settings/camera_calls.h"

namespace {
std::unique_ptr<NotificationBoard>& BoardSlot() {
  static std::unique_ptr<NotificationBoard> board;
  return board;
}
}  // namespace

NotificationBoard::NotificationBoard() {
  entries_.push_back(Entry{kFrameEffectKey, -1, {}});
  entries_.push_back(Entry{kCoverEffectKey, -1, {}});
}

NotificationBoard& NotificationBoard::Instance() {
  std::unique_ptr<NotificationBoard>& slot = BoardSlot();
  // After Destroy empties the slot, the next call builds a new board with both keys at -1 and no
  // subscribers.
  if (!slot) slot.reset(new NotificationBoard());
  return *slot;
}

void NotificationBoard::Destroy() { BoardSlot().reset(); }

NotificationBoard::Entry* NotificationBoard::Find(const std::wstring& key) {
  for (Entry& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

const NotificationBoard::Entry* NotificationBoard::Find(const std::wstring& key) const {
  for (const Entry& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

HRESULT NotificationBoard::Subscribe(const std::wstring& key, Callback callback, void* context) {
  Entry* e = Find(key);
  if (!e) return E_INVALIDARG;
  const Subscriber s{callback, context};
  // A repeated callback and context pair is ignored, so it is called once per Publish however
  // often it subscribed.
  if (std::find(e->subscribers.begin(), e->subscribers.end(), s) == e->subscribers.end()) e->subscribers.push_back(s);
  return 0;
}

HRESULT NotificationBoard::Unsubscribe(const std::wstring& key, Callback callback, void* context) {
  Entry* e = Find(key);
  if (!e) return E_INVALIDARG;
  auto it = std::find(e->subscribers.begin(), e->subscribers.end(), Subscriber{callback, context});
  if (it != e->subscribers.end()) e->subscribers.erase(it);
  return 0;
}

HRESULT NotificationBoard::Publish(const std::wstring& key, int value) {
  Entry* e = Find(key);
  if (!e) return E_INVALIDARG;
  // The value is stored before any callback runs, so each callback reads it. A nested Publish
  // stores its own value, and the outer subscribers still waiting read that newer one.
  e->value = value;
  // A copy: a callback may subscribe, unsubscribe or publish again.
  const std::vector<Subscriber> subscribers = e->subscribers;
  for (const Subscriber& s : subscribers) {
    // Skip one that unsubscribed during this round.
    Entry* now = Find(key);
    if (std::find(now->subscribers.begin(), now->subscribers.end(), s) == now->subscribers.end()) continue;
    s.callback(s.context);
  }
  return 0;
}

HRESULT NotificationBoard::GetNotifiedValue(const std::wstring& key, int* value) const {
  const Entry* e = Find(key);
  if (!e || !value) return E_INVALIDARG;
  *value = e->value;
  return 0;
}

int NotificationBoard::SubscriberCount(const std::wstring& key) const {
  const Entry* e = Find(key);
  return e ? static_cast<int>(e->subscribers.size()) : -1;
}

void BindEffectList(CNBEffectListCtrl* list, const std::wstring& layerName) {
  list->m_strLayerName = layerName;
  const bool cover = layerName == kCoverLayerName;
  list->m_strKey = cover ? kCoverEffectKey : kFrameEffectKey;
  NotificationBoard& board = NotificationBoard::Instance();
  board.Subscribe(list->m_strKey, OnEffectNotified, list);
  const EffectSettings& effect = GetAppSettings().Effect;
  // Any layer other than the cover uses the frame key but publishes 0.
  const int stored = cover ? effect.ScreenCover : layerName == kFrameLayerName ? effect.Frame : 0;
  board.Publish(list->m_strKey, stored);
  list->ClearItems();
  list->LoadItems();
  list->AfterLoad();
}

void UnbindEffectList(CNBEffectListCtrl* list) {
  if (!list->m_strKey.empty()) NotificationBoard::Instance().Unsubscribe(list->m_strKey, OnEffectNotified, list);
}

void OnEffectNotified(void* context) {
  auto* list = static_cast<CNBEffectListCtrl*>(context);
  int value = -1;
  if (NotificationBoard::Instance().GetNotifiedValue(list->m_strKey, &value) != 0) return;
  if (FAILED(camera_calls::Manager())) return;
  int layer = 0;
  if (list->m_strLayerName == kCoverLayerName)
    layer = 4;
  else if (list->m_strLayerName == kFrameLayerName)
    layer = 2;
  else
    return;
  // The layer goes in the high 16 bits and the index in the low bits: frame index 3 gives
  // 2*65536+3 = 131075, and -1 masks to 65535, giving 196607.
  camera_calls::SelectEffect(layer * 65536 + (value & 0xFFFF));
  AppSettings& settings = GetAppSettings();
  if (layer == 4) {
    // The Last values keep the last real choice, so turning the frame off leaves LastFrame for the
    // frames page's On to restore.
    if (value != -1) settings.Effect.LastScreenCover = value;
    settings.Effect.ScreenCover = value;
  } else {
    if (value != -1) settings.Effect.LastFrame = value;
    settings.Effect.Frame = value;
  }
  settings.SaveEffectSettings();
  const int old = list->AnnouncedItem();
  list->SetAnnouncedItem(value);
  if (list->GetSafeHwnd()) {
    // Both the previously marked item and the new one are redrawn.
    list->SendMessage(LVM_REDRAWITEMS, old, old);
    list->SendMessage(LVM_REDRAWITEMS, value, value);
  }
}

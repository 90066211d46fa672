/*
 * Gives the tool bar tests read access to the live player manager's effect manager and graph
 * object, and lets them post an effect notice. Both readers look up the existing player manager on
 * every call, so each result shows the state at that moment.
 */
#include "toolbar_probe.h"

#include "capture/filter_graph.h"
#include "capture/player_mgr.h"
#include "effects/effect_mgr.h"
#include "effects/notice_window.h"

namespace toolbar_probe {

EffectState ReadEffects() {
  EffectState state;
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  // The dynamic_cast gives null when there is no manager or its effect manager is not an
  // NBEffectMgr, and then every field keeps its unread default.
  auto* effects = manager ? dynamic_cast<NBEffectMgr*>(manager->effectMgr) : nullptr;
  if (effects == nullptr) return state;
  state.frame = effects->Frames().Current();
  state.cover = effects->Covers().Current();
  state.horizontal = effects->Flip().GetHorizontal();
  state.vertical = effects->Flip().GetVertical();
  state.zoom = effects->Zoom().GetPercentage();
  state.deepTone = effects->GetDeepToneMode();
  return state;
}

HWND GraphNotifyWindow() {
  CCorCamPlayerMgr* manager = ExistingPlayerManager();
  return manager && manager->graph ? manager->graph->notifyWindow : nullptr;
}

void PostNotice(HRESULT code) { PostNoticeMessage(code); }

}  // namespace toolbar_probe

/*
 * Obtains the player manager and passes it the contrast mode, reporting only whether a manager was
 * found.
 */
#include "shell/deeptone_switch.h"

#include "capture/player_mgr.h"

namespace shell {

bool SetDeepToneThroughManager(int mode) {
  CCorCamPlayerMgr* manager = nullptr;
  if (FAILED(GetPlayerManager(&manager)) || manager == nullptr) return false;
  manager->SetDeepToneMode(mode);
  return true;
}

}  // namespace shell

// The host's one effect setting, kept apart from the window code: the
// capture pipeline's headers and the user-interface layer's do not mix.
#include "capture/player_mgr.h"

bool SetHostDeepTone(int mode) {
  CCorCamPlayerMgr* manager = nullptr;
  return GetPlayerManager(&manager) == S_OK && manager->SetDeepToneMode(mode) == S_OK;
}

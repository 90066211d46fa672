// How the controls reach the effect manager. The effect manager belongs to
// the player manager, which exists only while a camera could be opened; the
// code that owns the player manager installs a source here, and the controls
// ask it each time they act ("if the player manager exists ...").
#pragma once

#include <functional>

#include "win32/types.h"

class INBEffectMgr;

// Answers the effect manager of the player manager, or null while there is
// no player manager; `result` receives the code of obtaining it (0, or the
// player manager's failure).
using EffectManagerSource = std::function<INBEffectMgr*(HRESULT* result)>;

// Installs the source (an empty function removes it). User-interface thread.
void SetEffectManagerSource(EffectManagerSource source);

// The current effect manager, or null (then *result, when given, holds the
// failure; NIMBO_E_FAIL without a source).
INBEffectMgr* CurrentEffectManager(HRESULT* result = nullptr);

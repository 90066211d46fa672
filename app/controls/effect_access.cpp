/*
 * Keeps one process-wide effect-manager source and turns each call of it into a manager pointer
 * plus a result code.
 */
#include "controls/effect_access.h"

#include "config/result_codes.h"

namespace {
EffectManagerSource& Source() {
  static EffectManagerSource source;
  return source;
}
}  // namespace

void SetEffectManagerSource(EffectManagerSource source) { Source() = std::move(source); }

INBEffectMgr* CurrentEffectManager(HRESULT* result) {
  HRESULT hr = NIMBO_E_FAIL;
  INBEffectMgr* manager = nullptr;
  if (Source()) manager = Source()(&hr);
  // A source that answers null with a success code still yields NIMBO_E_FAIL, while any returned
  // manager is reported as S_OK.
  if (manager == nullptr && hr >= 0) hr = NIMBO_E_FAIL;
  if (manager != nullptr) hr = S_OK;
  if (result) *result = hr;
  return manager;
}

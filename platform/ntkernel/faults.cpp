// Allocation failures on demand (ntkernel/faults.h).
#include "ntkernel/faults.h"

#include <array>
#include <mutex>

namespace ntkernel {
namespace {

// One site's rule. `skip` is how many matching allocations still succeed before failures start,
// and `count` is how many failures remain: negative means unlimited and zero means used up. A
// `poolTag` of 0 matches every tag, and `failed` counts the failures injected so far.
struct Rule {
  bool active = false;
  int skip = 0;
  int count = 0;  // negative: unlimited
  ULONG poolTag = 0;
  int failed = 0;
};

struct Rules {
  std::mutex lock;
  std::array<Rule, 4> sites;
  // Recomputed over all sites on every FailAllocations, so AllocationFails can return at once
  // while no site has an active rule.
  bool any = false;  // a quick test on the allocation path; guarded by lock
};

Rules& AllRules() {
  static Rules* rules = new Rules;  // never destroyed: allocations may run during exit
  return *rules;
}

}  // namespace

void FailAllocations(AllocationSite site, int skip, int count, ULONG poolTag) {
  Rules& rules = AllRules();
  std::lock_guard<std::mutex> guard(rules.lock);
  // A count of 0 makes the rule inactive, which is how ScopedAllocationFault's destructor removes
  // it. The failure tally restarts at 0 with each new rule.
  rules.sites[static_cast<size_t>(site)] = Rule{count != 0, skip, count, poolTag, 0};
  rules.any = false;
  for (const Rule& rule : rules.sites) rules.any = rules.any || rule.active;
}

int FailedAllocations(AllocationSite site) {
  Rules& rules = AllRules();
  std::lock_guard<std::mutex> guard(rules.lock);
  return rules.sites[static_cast<size_t>(site)].failed;
}

void ClearAllocationFaults() {
  Rules& rules = AllRules();
  std::lock_guard<std::mutex> guard(rules.lock);
  rules.sites = {};
  rules.any = false;
}

bool detail::AllocationFails(AllocationSite site, ULONG poolTag) {
  Rules& rules = AllRules();
  std::lock_guard<std::mutex> guard(rules.lock);
  if (!rules.any) return false;
  Rule& rule = rules.sites[static_cast<size_t>(site)];
  if (!rule.active || (rule.poolTag != 0 && rule.poolTag != poolTag)) return false;
  // Example: skip 2, count 1. Calls one and two succeed, call three fails, and from call four on
  // count is 0, so all succeed.
  if (rule.skip > 0) {
    --rule.skip;
    return false;
  }
  if (rule.count == 0) return false;
  if (rule.count > 0) --rule.count;
  ++rule.failed;
  return true;
}

}  // namespace ntkernel

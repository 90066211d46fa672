// Allocation failures on demand, for tests of the paths a driver takes when
// the system is out of memory: pool blocks, requests it builds, work items
// and system threads; and hooks that open a cancel window on purpose. Host
// side (tests); drivers never include it.
#pragma once

#include "ntkernel/wdm.h"
#include "base/types.h"

namespace ntkernel {

enum class AllocationSite {
  kPool,          // ExAllocatePoolWithTag, ExAllocatePool2 and the model's own pool blocks
  kRequest,       // IoAllocateIrp, IoBuildDeviceIoControlRequest
  kWorkItem,      // IoAllocateWorkItem
  kSystemThread,  // PsCreateSystemThread (STATUS_INSUFFICIENT_RESOURCES)
};

// From now on the first `skip` allocations at `site` succeed, the next
// `count` fail (a negative count: all of them), then they succeed again. For
// kPool a non-zero `poolTag` limits the rule to blocks of that tag. One rule
// per site: a new one replaces the old.
void FailAllocations(AllocationSite site, int skip = 0, int count = -1, ULONG poolTag = 0);
// How many allocations the rule of `site` has failed so far.
int FailedAllocations(AllocationSite site);
void ClearAllocationFaults();

// Sets a rule for its lifetime.
class ScopedAllocationFault {
 public:
  explicit ScopedAllocationFault(AllocationSite site, int skip = 0, int count = -1, ULONG poolTag = 0)
      : site_(site) {
    FailAllocations(site, skip, count, poolTag);
  }
  ~ScopedAllocationFault() { FailAllocations(site_, 0, 0); }
  ScopedAllocationFault(const ScopedAllocationFault&) = delete;
  ScopedAllocationFault& operator=(const ScopedAllocationFault&) = delete;

 private:
  AllocationSite site_;
};

// Hooks around cancel routines, for tests of the window between a driver
// taking a request off its queue and taking back its cancel routine.
// `beforeClear` runs on the driver's thread when it is about to clear a
// request's cancel routine (IoSetCancelRoutine with nullptr), before the
// exchange; `beforeCancel` runs in IoCancelIrp once it has taken a request's
// routine, just before calling it (cancel spin lock held). While either is
// installed the verifier also reports a cancel routine cleared on a request
// that has already been completed (and that clearing is not done: the
// request may be gone). Empty hooks remove them.
struct CancelHooks {
  void (*beforeClear)(PIRP irp) = nullptr;
  void (*beforeCancel)(PIRP irp) = nullptr;
};
void SetCancelHooks(CancelHooks hooks);

// Whether the calling thread holds a spin lock now (for hooks that must not
// wait for another thread's use of the lock the driver holds).
bool ThisThreadHoldsSpinLock();

namespace detail {
// True when the allocation now being made at `site` is to fail.
bool AllocationFails(AllocationSite site, ULONG poolTag = 0);
}  // namespace detail

}  // namespace ntkernel

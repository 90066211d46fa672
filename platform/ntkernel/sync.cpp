// IRQL, spin locks, dispatcher objects and waits, fast mutexes, timers,
// DPCs, work items and system threads of the kernel model.
//
// All dispatcher state (signal states, the timer list) is guarded by one
// dispatcher lock. Each thread in KeWaitForMultipleObjects waits on its own
// wait block (listed under that lock): setting an event wakes only the
// blocks that wait on it; other signals wake every block. The model's threads (timer, DPC, two work queues) are
// started on first use and live until the process ends.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "ntkernel/faults.h"
#include "ntkernel/model.h"
#include "ntkernel/pnp.h"

namespace ntkernel::detail {
namespace {

// Models the kernel's synchronisation and threading services on standard C++ threads. IRQL, the
// number of held spin locks and the current driver are per-thread values; scopes set and restore
// them, and the verifier checks read them to report waits or fast-mutex acquisitions at
// DISPATCH_LEVEL. Events, timers, fast mutexes and thread objects change their state only under
// the dispatcher lock, and each change that can satisfy a wait notifies the waiters so they
// re-check. The timer thread signals expired timers and queues their DPCs while holding the
// dispatcher lock, so the DPC lock is always taken second. DPCs run one at a time on their own
// thread, and work items run at PASSIVE_LEVEL on a worker per queue.
thread_local KIRQL t_irql = PASSIVE_LEVEL;
// Counts spin locks this thread has acquired and not yet released; the wait and fast-mutex reports
// use it to tell a held spin lock from DPC context.
thread_local int t_spinlocks = 0;
thread_local PDRIVER_OBJECT t_driver = nullptr;
thread_local char t_threadTag = 0;  // its address identifies the thread as spin lock owner

// A thread inside KeWaitForMultipleObjects and the objects it waits on;
// linked into DispatcherState::waiters while it waits.
struct WaitBlock {
  std::condition_variable cv;
  // Points at the caller's array for the length of the wait; WakeWaitersOfLocked scans it to
  // decide whether a set event concerns this thread.
  PVOID* objects;
  ULONG count;
  WaitBlock* prev = nullptr;
  WaitBlock* next = nullptr;
};

struct DispatcherState {
  std::mutex lock;
  // Fast mutex acquirers sleep here with a predicate on Count, so the broadcast from
  // WakeAllWaitersLocked is safe even when the mutex was not the thing released.
  std::condition_variable cv;       // fast mutex waiters
  WaitBlock* waiters = nullptr;     // threads in KeWaitForMultipleObjects, guarded by lock
  std::condition_variable timerCv;  // the timer thread
  // Ordered by due time in 100 ns monotonic units, so begin() is always the next timer to fire;
  // the pointer in the pair keeps two timers with equal due times distinct.
  std::set<std::pair<LONGLONG, PKTIMER>> timers;  // (due, timer), guarded by lock
  bool timerThreadStarted = false;
};

DispatcherState& Dispatcher() {
  static DispatcherState* state = new DispatcherState;  // never destroyed: model threads outlive main()
  return *state;
}

// The address of a thread_local is distinct for each live thread and never zero, so 0 can mean a
// free spin lock and any other value names its owner.
ULONG_PTR ThreadTag() { return reinterpret_cast<ULONG_PTR>(&t_threadTag); }

}  // namespace

// Monotonic clock in 100 ns units. Timer due times and the interrupt time use it, so wall-clock
// changes cannot move a pending timer.
LONGLONG MonotonicNow100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() /
         100;
}

LONGLONG SystemTimeNow100ns() {
  // 100 ns units since 1601-01-01.
  constexpr LONGLONG kEpochDelta = 116444736000000000LL;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count() /
             100 +
         kEpochDelta;
}

std::mutex& DispatcherLock() { return Dispatcher().lock; }
// Used for changes that are not tied to one event: timer expiry, fast mutex release and thread
// exit. Each waiter re-checks its own objects, so waking one that has nothing new only costs a
// re-check.
void WakeAllWaitersLocked() {
  Dispatcher().cv.notify_all();
  for (WaitBlock* b = Dispatcher().waiters; b != nullptr; b = b->next) b->cv.notify_one();
}

namespace {

// Wakes the threads waiting on `object` only. Dispatcher lock held.
void WakeWaitersOfLocked(const void* object) {
  // A block waiting on several objects is notified at most once, because the inner loop stops at
  // the first match.
  for (WaitBlock* b = Dispatcher().waiters; b != nullptr; b = b->next) {
    for (ULONG i = 0; i < b->count; ++i) {
      if (b->objects[i] == object) {
        b->cv.notify_one();
        break;
      }
    }
  }
}

// Links a wait block for the life of one wait. Dispatcher lock held at both ends.
class WaitBlockLink {
 public:
  // Pushes the block at the head of the doubly linked list. The destructor unlinks it whether it
  // is at the head, in the middle or at the tail, by fixing the neighbour pointers and, when prev
  // is null, the list head.
  explicit WaitBlockLink(WaitBlock* block) : block_(block) {
    DispatcherState& d = Dispatcher();
    block->next = d.waiters;
    if (d.waiters != nullptr) d.waiters->prev = block;
    d.waiters = block;
  }
  ~WaitBlockLink() {
    DispatcherState& d = Dispatcher();
    if (block_->prev != nullptr) {
      block_->prev->next = block_->next;
    } else {
      d.waiters = block_->next;
    }
    if (block_->next != nullptr) block_->next->prev = block_->prev;
  }
  WaitBlockLink(const WaitBlockLink&) = delete;
  WaitBlockLink& operator=(const WaitBlockLink&) = delete;

 private:
  WaitBlock* block_;
};

}  // namespace

PDRIVER_OBJECT CurrentDriver() { return t_driver; }
// Scopes save the previous per-thread value and restore it when destroyed, so they nest: a work
// item run inside another driver's scope gets that driver's value back afterwards.
DriverScope::DriverScope(PDRIVER_OBJECT driver) : previous_(t_driver) { t_driver = driver; }
DriverScope::~DriverScope() { t_driver = previous_; }
IrqlScope::IrqlScope(KIRQL irql) : previous_(t_irql) { t_irql = irql; }
IrqlScope::~IrqlScope() { t_irql = previous_; }
int SpinLocksHeld() { return t_spinlocks; }

}  // namespace ntkernel::detail

using namespace ntkernel;
using namespace ntkernel::detail;

// ---------------------------------------------------------------------------
// IRQL and spin locks
// ---------------------------------------------------------------------------

KIRQL KeGetCurrentIrql() { return t_irql; }
// No check that the new level is higher; the value is simply stored, and KeLowerIrql likewise
// stores whatever it is given.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  *oldIrql = t_irql;
  t_irql = newIrql;
}
void KeLowerIrql(KIRQL newIrql) { t_irql = newIrql; }
KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old = t_irql;
  t_irql = DISPATCH_LEVEL;
  return old;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) { __atomic_store_n(lock, 0, __ATOMIC_RELEASE); }

// The lock word holds the owner's thread tag instead of a flag. That lets the relaxed load spot a
// thread acquiring a lock it already holds; the compare-exchange cannot succeed then, so the
// thread would otherwise spin forever.
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock, std::source_location where) {
  const ULONG_PTR me = ThreadTag();
  if (__atomic_load_n(lock, __ATOMIC_RELAXED) == me) {
    Report(VerifierCheck::kSpinLockRecursion, lock, "KeAcquireSpinLock", where,
           "the thread already holds this spin lock; acquiring it again would deadlock");
    std::abort();
  }
  for (int spins = 0;; ++spins) {
    ULONG_PTR expected = 0;
    // Succeeds only when the word is 0 (free) and writes this thread's tag in the same step; the
    // acquire order makes the previous owner's writes visible.
    if (__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) break;
    // The first 65 failed attempts spin tightly; after that every failed attempt yields so the
    // owner thread can run and release.
    if (spins > 64) std::this_thread::yield();
  }
  ++t_spinlocks;
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
  __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
  --t_spinlocks;
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql, std::source_location where) {
  KIRQL old = t_irql;
  // Raises only when below DISPATCH_LEVEL, so a caller already at a higher level keeps it. The
  // caller's old level is handed back for KeReleaseSpinLock to restore.
  if (t_irql < DISPATCH_LEVEL) t_irql = DISPATCH_LEVEL;
  KeAcquireSpinLockAtDpcLevel(lock, where);
  *oldIrql = old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql) {
  KeReleaseSpinLockFromDpcLevel(lock);
  t_irql = newIrql;
}

namespace {
KSPIN_LOCK g_cancelLock = 0;
}

void IoAcquireCancelSpinLock(PKIRQL irql, std::source_location where) { KeAcquireSpinLock(&g_cancelLock, irql, where); }
void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }

// ---------------------------------------------------------------------------
// Events and waits
// ---------------------------------------------------------------------------

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  // The header type decides in ConsumeLocked whether a satisfied wait resets the event:
  // synchronization events are cleared, notification events stay signalled.
  event->Header.Type = type == NotificationEvent ? DISPATCHER_NOTIFICATION_EVENT : DISPATCHER_SYNCHRONIZATION_EVENT;
  event->Header.Inserted = 0;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 1;
  // Only threads whose wait block lists this event are notified; they then re-check all their
  // objects under the lock.
  WakeWaitersOfLocked(event);
  return previous;
}

void KeClearEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  // Clearing cannot satisfy a wait, so no waiter is woken.
  event->Header.SignalState = 0;
}

LONG KeResetEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

LONG KeReadStateEvent(PRKEVENT event) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return event->Header.SignalState;
}

namespace {

bool SignalledLocked(const DISPATCHER_HEADER* h) { return h->SignalState > 0; }

// Called only once a wait is satisfied. With two threads waiting on one synchronization event, the
// first to re-check under the lock clears it and the second goes back to sleep.
void ConsumeLocked(DISPATCHER_HEADER* h) {
  if (h->Type == DISPATCHER_SYNCHRONIZATION_EVENT || h->Type == DISPATCHER_SYNCHRONIZATION_TIMER) h->SignalState = 0;
}

}  // namespace

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType, KWAIT_REASON, KPROCESSOR_MODE,
                                  BOOLEAN, PLARGE_INTEGER timeout, PKWAIT_BLOCK, std::source_location where) {
  // A zero time limit is a poll. It never sleeps, so it is exempt from the DISPATCH_LEVEL report
  // and returns STATUS_TIMEOUT at once when unsatisfied.
  const bool poll = timeout != nullptr && timeout->QuadPart == 0;
  if (!poll && t_irql >= DISPATCH_LEVEL) {
    Report(VerifierCheck::kWaitAtDispatch, objects[0], "KeWaitForSingleObject/KeWaitForMultipleObjects", where,
           "a wait with a time limit other than 0 at IRQL " + std::to_string(t_irql) +
               (t_spinlocks > 0 ? " (a spin lock is held)" : " (DPC context)"));
  }
  auto header = [&](ULONG i) { return static_cast<DISPATCHER_HEADER*>(objects[i]); };
  std::unique_lock<std::mutex> lock(DispatcherLock());
  std::chrono::steady_clock::time_point deadline{};
  if (timeout != nullptr && !poll) {
    // Negative values are relative intervals. Positive values are absolute system times turned
    // into the time remaining, never below 0. Example: -10000 gives 10000 units, a deadline 1 ms
    // from now; an absolute time already past gives 0, so the first wait_until times out and the
    // objects are checked once more.
    LONGLONG units = timeout->QuadPart < 0 ? -timeout->QuadPart
                                           : std::max<LONGLONG>(0, timeout->QuadPart - SystemTimeNow100ns());
    deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(units * 100);
  }
  bool timedOut = false;
  WaitBlock block;
  block.objects = objects;
  block.count = count;
  // The block is declared before the link, so it is destroyed after it; the link, destroyed before
  // `lock`, unlinks while the lock is still held.
  std::optional<WaitBlockLink> link;  // only once the thread is about to sleep; unlinked before `lock` goes
  for (;;) {
    if (waitType == WaitAny) {
      // The lowest signalled index wins, and only that object is consumed. Example: with objects 1
      // and 2 both signalled, the result is STATUS_WAIT_0 + 1.
      for (ULONG i = 0; i < count; ++i) {
        if (SignalledLocked(header(i))) {
          ConsumeLocked(header(i));
          return STATUS_WAIT_0 + static_cast<NTSTATUS>(i);
        }
      }
    } else {
      bool all = true;
      // Objects are consumed only when every one is signalled, so a partial WaitAll leaves all
      // states unchanged. With count 0 the loop never runs and the wait returns STATUS_WAIT_0 at
      // once.
      for (ULONG i = 0; i < count && all; ++i) all = SignalledLocked(header(i));
      if (all) {
        for (ULONG i = 0; i < count; ++i) ConsumeLocked(header(i));
        return STATUS_WAIT_0;
      }
    }
    // Not satisfied: a poll or an expired limit ends here (the objects were
    // looked at once more after the limit, under the lock).
    if (poll || timedOut) return STATUS_TIMEOUT;
    // The lock is held from the check to the sleep, so a wake that comes after the check cannot be
    // missed. A spurious or unrelated wake just runs the checks again.
    if (!link) link.emplace(&block);
    if (timeout == nullptr) {
      block.cv.wait(lock);
    } else {
      timedOut = block.cv.wait_until(lock, deadline) == std::cv_status::timeout;
    }
  }
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout, std::source_location where) {
  PVOID objects[1] = {object};
  return KeWaitForMultipleObjects(1, objects, WaitAny, reason, mode, alertable, timeout, nullptr, where);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  LONGLONG units = interval->QuadPart < 0 ? -interval->QuadPart
                                          : std::max<LONGLONG>(0, interval->QuadPart - SystemTimeNow100ns());
  // The interval is converted as in the wait; example: -10000 sleeps 1 ms. No dispatcher state is
  // touched, so nothing can end the sleep early.
  std::this_thread::sleep_for(std::chrono::nanoseconds(units * 100));
  return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
  // Busy-waits without yielding, so it occupies the calling thread for the full time; 0
  // microseconds returns after one clock read.
  while (std::chrono::steady_clock::now() < end) {
  }
}

void KeQuerySystemTime(PLARGE_INTEGER currentTime) { currentTime->QuadPart = SystemTimeNow100ns(); }
ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(MonotonicNow100ns()); }
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
  // 10,000,000 ticks per second matches the 100 ns units of MonotonicNow100ns, so a tick
  // difference divided by this frequency gives seconds.
  if (frequency != nullptr) frequency->QuadPart = 10000000;
  LARGE_INTEGER now;
  now.QuadPart = MonotonicNow100ns();
  return now;
}

// ---------------------------------------------------------------------------
// Fast mutexes
// ---------------------------------------------------------------------------

void ExInitializeFastMutex(PFAST_MUTEX mutex) {
  // Count 1 means free and 0 means owned. Count and Owner change only under the dispatcher lock,
  // which waiters also hold while they test them.
  mutex->Count.store(1);
  mutex->Owner.store(nullptr);
  mutex->OldIrql = PASSIVE_LEVEL;
  KeInitializeEvent(&mutex->Event, SynchronizationEvent, FALSE);
}

namespace {
bool CheckFastMutexIrql(PFAST_MUTEX mutex, const std::source_location& where) {
  if (t_irql < DISPATCH_LEVEL) return true;
  Report(VerifierCheck::kFastMutexAtDispatch, mutex, "ExAcquireFastMutex", where,
         "fast mutex acquired at IRQL " + std::to_string(t_irql) +
             (t_spinlocks > 0 ? " (a spin lock is held)" : " (DPC context)"));
  return false;
}
}  // namespace

void ExAcquireFastMutex(PFAST_MUTEX mutex, std::source_location where) {
  // A wrong IRQL is only reported; the acquisition still goes ahead.
  CheckFastMutexIrql(mutex, where);
  {
    std::unique_lock<std::mutex> lock(DispatcherLock());
    // Woken by WakeAllWaitersLocked on every release. The predicate makes threads that lose the
    // race for the mutex wait again.
    Dispatcher().cv.wait(lock, [&] { return mutex->Count.load() == 1; });
    mutex->Count.store(0);
    mutex->Owner.store(&t_threadTag);
  }
  // OldIrql is written after the dispatcher lock is dropped. Only the owner writes it, and
  // ExReleaseFastMutex reads it back to restore the level from before the acquisition.
  mutex->OldIrql = t_irql;
  if (t_irql < APC_LEVEL) t_irql = APC_LEVEL;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX mutex, std::source_location where) {
  CheckFastMutexIrql(mutex, where);
  {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    // Returns FALSE at once when the mutex is owned, leaving IRQL and OldIrql untouched.
    if (mutex->Count.load() != 1) return FALSE;
    mutex->Count.store(0);
    mutex->Owner.store(&t_threadTag);
  }
  mutex->OldIrql = t_irql;
  if (t_irql < APC_LEVEL) t_irql = APC_LEVEL;
  return TRUE;
}

void ExReleaseFastMutex(PFAST_MUTEX mutex) {
  // Read before the mutex is freed, because the next owner overwrites OldIrql as soon as it
  // acquires.
  KIRQL old = mutex->OldIrql;
  {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    mutex->Owner.store(nullptr);
    mutex->Count.store(1);
    WakeAllWaitersLocked();
  }
  t_irql = old;
}

// ---------------------------------------------------------------------------
// DPCs
// ---------------------------------------------------------------------------

namespace {

struct DpcState {
  std::mutex lock;
  std::condition_variable cv;
  std::deque<PKDPC> queue;  // guarded by lock
  // Together with an empty queue, this tells KeFlushQueuedDpcs that no DPC is queued or running.
  bool running = false;     // a DPC routine is running; guarded by lock
  bool started = false;
  ULONGLONG generation = 0;  // DPCs run so far; guarded by lock
  // Looked up when the DPC runs, so the routine executes inside the scope of the driver that
  // initialised it; a DPC with no entry runs with a null driver.
  std::unordered_map<PKDPC, PDRIVER_OBJECT> owners;  // driver that initialised each DPC; guarded by lock
};

DpcState& Dpcs() {
  static DpcState* state = new DpcState;  // never destroyed
  return *state;
}

void DpcThread() {
  IrqlScope irql(DISPATCH_LEVEL);
  DpcState& s = Dpcs();
  std::unique_lock<std::mutex> lock(s.lock);
  for (;;) {
    // DPCs run in FIFO order one at a time; the thread stays at DISPATCH_LEVEL for its whole life.
    s.cv.wait(lock, [&] { return !s.queue.empty(); });
    PKDPC dpc = s.queue.front();
    s.queue.pop_front();
    // Cleared before the routine runs, so the routine, or anyone else, can queue the same DPC
    // again while it executes.
    dpc->Queued.store(0);
    // Fields are copied under the lock because a new insert may overwrite the system arguments as
    // soon as the lock is released.
    PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    PVOID context = dpc->DeferredContext;
    PVOID a1 = dpc->SystemArgument1;
    PVOID a2 = dpc->SystemArgument2;
    auto owner = s.owners.find(dpc);
    PDRIVER_OBJECT driver = owner == s.owners.end() ? nullptr : owner->second;
    s.running = true;
    lock.unlock();
    {
      DriverScope scope(driver);
      routine(dpc, context, a1, a2);
    }
    lock.lock();
    s.running = false;
    ++s.generation;
    // Wakes KeFlushQueuedDpcs callers, which check again for an empty queue and no running DPC.
    s.cv.notify_all();
  }
}

}  // namespace

void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
  dpc->SystemArgument1 = nullptr;
  dpc->SystemArgument2 = nullptr;
  dpc->Queued.store(0);
  std::lock_guard<std::mutex> guard(Dpcs().lock);
  // Records the initialising thread's current driver; a second initialisation of the same DPC
  // replaces the entry.
  Dpcs().owners[dpc] = t_driver;
}

BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
  DpcState& s = Dpcs();
  std::lock_guard<std::mutex> guard(s.lock);
  // A DPC already queued is not queued twice, and its earlier arguments are kept.
  if (dpc->Queued.load() != 0) return FALSE;
  if (!s.started) {
    s.started = true;
    std::thread(DpcThread).detach();
  }
  dpc->Queued.store(1);
  dpc->SystemArgument1 = systemArgument1;
  dpc->SystemArgument2 = systemArgument2;
  s.queue.push_back(dpc);
  s.cv.notify_all();
  return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC dpc) {
  DpcState& s = Dpcs();
  std::lock_guard<std::mutex> guard(s.lock);
  // Only a queued DPC is removed; one whose routine is already running has Queued 0, so FALSE is
  // returned and the run continues.
  if (dpc->Queued.load() == 0) return FALSE;
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    if (*it == dpc) {
      s.queue.erase(it);
      break;
    }
  }
  dpc->Queued.store(0);
  return TRUE;
}

void KeFlushQueuedDpcs() {
  DpcState& s = Dpcs();
  std::unique_lock<std::mutex> lock(s.lock);
  // Also returns when the DPC thread was never started, since the queue is empty and running is
  // false.
  s.cv.wait(lock, [&] { return s.queue.empty() && !s.running; });
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

namespace {

void TimerThread() {
  DispatcherState& d = Dispatcher();
  std::unique_lock<std::mutex> lock(d.lock);
  for (;;) {
    if (d.timers.empty()) {
      // No predicate: each wake goes back to the top to re-read the earliest timer, which
      // KeSetTimerEx may have changed.
      d.timerCv.wait(lock);
      continue;
    }
    auto first = *d.timers.begin();
    LONGLONG now = MonotonicNow100ns();
    if (first.first > now) {
      // Sleeps until the earliest due time, or less when KeSetTimerEx inserts an earlier timer and
      // notifies.
      d.timerCv.wait_for(lock, std::chrono::nanoseconds((first.first - now) * 100));
      continue;
    }
    d.timers.erase(d.timers.begin());
    PKTIMER timer = first.second;
    timer->Header.Inserted = 0;
    timer->Header.SignalState = 1;
    PKDPC dpc = timer->Dpc;
    if (timer->Period > 0) {
      // The next due time is counted from the previous due time, not from now, so late wake-ups do
      // not add drift. Example: due 1,000,000 with Period 5 ms gives 1,000,000 + 50,000.
      timer->DueTime = first.first + static_cast<LONGLONG>(timer->Period) * 10000;
      timer->Header.Inserted = 1;
      d.timers.insert({timer->DueTime, timer});
    }
    WakeAllWaitersLocked();
    // The timer thread holds the dispatcher lock here and takes the DPC lock inside it; no code
    // path takes the two in the opposite order.
    if (dpc != nullptr) KeInsertQueueDpc(dpc, nullptr, nullptr);  // DPC lock is a leaf
  }
}

// Removes `timer` from the list; TRUE if it was there. Dispatcher lock held.
BOOLEAN RemoveTimerLocked(PKTIMER timer) {
  if (!timer->Header.Inserted) return FALSE;
  // The key is (DueTime, timer). This works because DueTime always equals the key used while
  // Inserted is set, as both insertion points store them together.
  Dispatcher().timers.erase({timer->DueTime, timer});
  timer->Header.Inserted = 0;
  return TRUE;
}

}  // namespace

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  timer->Header.Type = type == NotificationTimer ? DISPATCHER_NOTIFICATION_TIMER : DISPATCHER_SYNCHRONIZATION_TIMER;
  timer->Header.Inserted = 0;
  timer->Header.SignalState = 0;
  timer->DueTime = 0;
  timer->Period = 0;
  timer->Dpc = nullptr;
}

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
  DispatcherState& d = Dispatcher();
  std::lock_guard<std::mutex> guard(d.lock);
  if (!d.timerThreadStarted) {
    d.timerThreadStarted = true;
    std::thread(TimerThread).detach();
  }
  // Setting a timer that is already set replaces its due time, period and DPC; the return value
  // says whether it was pending.
  BOOLEAN wasSet = RemoveTimerLocked(timer);
  LONGLONG now = MonotonicNow100ns();
  // Negative values are relative, positive values are absolute system times; both become monotonic
  // due times. Example: -10000 makes it due 1 ms from now, and an absolute time already passed
  // makes it due now.
  LONGLONG due = dueTime.QuadPart < 0 ? now - dueTime.QuadPart
                                      : now + std::max<LONGLONG>(0, dueTime.QuadPart - SystemTimeNow100ns());
  if (dueTime.QuadPart == 0) due = now;
  // Setting a timer clears any earlier signal, so waiters block until this new expiry.
  timer->Header.SignalState = 0;
  timer->DueTime = due;
  timer->Period = periodMs;
  timer->Dpc = dpc;
  timer->Header.Inserted = 1;
  d.timers.insert({due, timer});
  // Wakes the timer thread so it can shorten its sleep if this timer is now the earliest.
  d.timerCv.notify_all();
  return wasSet;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN KeCancelTimer(PKTIMER timer) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  // Only takes the timer off the list; the signal state and any DPC it has already queued stay as
  // they are.
  return RemoveTimerLocked(timer);
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
  std::lock_guard<std::mutex> guard(DispatcherLock());
  return timer->Header.SignalState > 0;
}

void ntkernel::detail::CheckTimersInRange(const char* begin, const char* end, const std::source_location& where) {
  std::vector<const void*> timers;
  {
    // Addresses are collected under each lock and reported after the lock is released, so Report
    // runs without holding the dispatcher or DPC lock. The range is half-open: begin is inside,
    // end is not.
    std::lock_guard<std::mutex> guard(DispatcherLock());
    for (const auto& entry : Dispatcher().timers) {
      const char* p = reinterpret_cast<const char*>(entry.second);
      if (p >= begin && p < end) timers.push_back(p);
    }
  }
  for (const void* t : timers) {
    Report(VerifierCheck::kTimerOrDpcAtDelete, t, "IoDeleteDevice", where,
           "a timer inside the device extension is still set");
  }
  std::vector<const void*> dpcs;
  {
    std::lock_guard<std::mutex> guard(Dpcs().lock);
    for (PKDPC dpc : Dpcs().queue) {
      const char* p = reinterpret_cast<const char*>(dpc);
      if (p >= begin && p < end) dpcs.push_back(p);
    }
    // Owner entries for DPCs in the range are removed even when no report is made, so memory freed
    // with the extension leaves no stale driver entry behind.
    for (auto it = Dpcs().owners.begin(); it != Dpcs().owners.end();) {
      const char* p = reinterpret_cast<const char*>(it->first);
      it = (p >= begin && p < end) ? Dpcs().owners.erase(it) : std::next(it);
    }
  }
  for (const void* dpc : dpcs) {
    Report(VerifierCheck::kTimerOrDpcAtDelete, dpc, "IoDeleteDevice", where,
           "a DPC inside the device extension is still queued");
  }
}

// ---------------------------------------------------------------------------
// Work queues and work items
// ---------------------------------------------------------------------------

namespace {

struct WorkQueue {
  std::mutex lock;
  std::condition_variable cv;
  std::deque<std::function<void()>> items;  // guarded by lock
  bool started = false;
};

WorkQueue& Queue(int which) {
  // Index 0 takes critical work items, index 1 takes every other queue type, and index 2 takes
  // QueueModelWork items. Each queue has one worker thread, so its items run one at a time in
  // order.
  static WorkQueue* queues = new WorkQueue[3];  // critical, delayed, model; never destroyed
  return queues[which];
}

void Worker(WorkQueue* q) {
  std::unique_lock<std::mutex> lock(q->lock);
  for (;;) {
    q->cv.wait(lock, [&] { return !q->items.empty(); });
    std::function<void()> work = std::move(q->items.front());
    q->items.pop_front();
    lock.unlock();
    // Runs without the queue lock held, so the work can enqueue more items, even on its own queue.
    work();
    lock.lock();
  }
}

void Enqueue(int which, std::function<void()> work) {
  WorkQueue& q = Queue(which);
  std::lock_guard<std::mutex> guard(q.lock);
  if (!q.started) {
    q.started = true;
    std::thread(Worker, &q).detach();
  }
  q.items.push_back(std::move(work));
  q.cv.notify_all();
}

}  // namespace

void ntkernel::detail::QueueModelWork(std::function<void()> work) { Enqueue(2, std::move(work)); }

struct IO_WORKITEM {
  PDEVICE_OBJECT device;
};

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device) {
  // An injected allocation failure returns nullptr just as a real pool failure does.
  if (AllocationFails(AllocationSite::kWorkItem)) return nullptr;
  void* memory = PoolAllocate(sizeof(IO_WORKITEM), MAKE_POOL_TAG("IoWI"), t_driver, true);
  if (memory == nullptr) return nullptr;
  auto* item = static_cast<PIO_WORKITEM>(memory);
  item->device = device;
  return item;
}

void IoFreeWorkItem(PIO_WORKITEM item) { ExFreePoolWithTag(item, MAKE_POOL_TAG("IoWI")); }

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType, PVOID context) {
  PDEVICE_OBJECT device = item->device;
  // The closure captures the device, routine and context, not the item. The reference taken here
  // is dropped after the routine returns and its scopes have ended.
  ObReferenceObject(device);  // keeps the device while queued
  Enqueue(queueType == CriticalWorkQueue ? 0 : 1, [device, routine, context] {
    {
      DriverScope scope(device->DriverObject);
      IrqlScope irql(PASSIVE_LEVEL);
      routine(device, context);
    }
    ObDereferenceObject(device);
  });
}

// ---------------------------------------------------------------------------
// System threads and kernel handles
// ---------------------------------------------------------------------------

struct _KTHREAD {
  // Waiting on a thread object uses this header; the thread's wrapper sets SignalState to 1 when
  // the start routine returns or PsTerminateSystemThread is called.
  DISPATCHER_HEADER Header;  // signalled when the thread has ended
  std::atomic<int> refs{0};
  NTSTATUS exitStatus = STATUS_PENDING;
};

namespace {

struct SystemThreadExit {
  NTSTATUS status;
};

thread_local PKTHREAD t_thread = nullptr;

struct HandleTable {
  std::mutex lock;
  std::unordered_map<ULONG_PTR, std::pair<int, void*>> entries;  // guarded by lock
  ULONG_PTR next = 0x80000004u;
};
HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // never destroyed
  return *table;
}

POBJECT_TYPE g_threadType = reinterpret_cast<POBJECT_TYPE>(&g_threadType);

}  // namespace

POBJECT_TYPE* PsThreadType = &g_threadType;

void ntkernel::detail::ReferenceThread(PKTHREAD thread) { thread->refs.fetch_add(1); }
void ntkernel::detail::DereferenceThread(PKTHREAD thread) {
  // The thread that drops the count from 1 to 0 deletes the object, so the handle and the running
  // thread may release their references in either order.
  if (thread->refs.fetch_sub(1) == 1) delete thread;
}

HANDLE ntkernel::detail::InsertKernelHandle(void* object, int kind) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  ULONG_PTR value = t.next;
  // Handle values grow by 4 and are never reused, so a closed handle fails later lookups.
  t.next += 4;
  t.entries[value] = {kind, object};
  return reinterpret_cast<HANDLE>(value);
}

void* ntkernel::detail::LookupKernelHandle(HANDLE handle, int kind) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.entries.find(reinterpret_cast<ULONG_PTR>(handle));
  // A handle of another kind is treated as unknown, so thread calls cannot be given registry-key
  // handles.
  if (it == t.entries.end() || it->second.first != kind) return nullptr;
  return it->second.second;
}

bool ntkernel::detail::CloseKernelHandle(HANDLE handle, int* kind, void** object) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> guard(t.lock);
  auto it = t.entries.find(reinterpret_cast<ULONG_PTR>(handle));
  if (it == t.entries.end()) return false;
  *kind = it->second.first;
  *object = it->second.second;
  t.entries.erase(it);
  return true;
}

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID,
                              PKSTART_ROUTINE startRoutine, PVOID startContext) {
  if (AllocationFails(AllocationSite::kSystemThread)) return STATUS_INSUFFICIENT_RESOURCES;
  auto* thread = new _KTHREAD;
  thread->Header.Type = DISPATCHER_THREAD;
  thread->Header.SignalState = 0;
  // ZwClose on the handle releases one reference and the thread's end releases the other; each
  // ObReferenceObjectByHandle adds one.
  thread->refs.store(2);  // the handle and the running thread
  // Captured at creation, so the new thread runs inside the creating thread's driver scope.
  PDRIVER_OBJECT driver = t_driver;
  *threadHandle = InsertKernelHandle(thread, kHandleThread);
  std::thread([thread, driver, startRoutine, startContext] {
    t_thread = thread;
    NTSTATUS status = STATUS_SUCCESS;
    {
      DriverScope scope(driver);
      try {
        startRoutine(startContext);
      } catch (const SystemThreadExit& exit) {
        status = exit.status;
      }
    }
    {
      std::lock_guard<std::mutex> guard(DispatcherLock());
      thread->exitStatus = status;
      thread->Header.SignalState = 1;
      // Sets the signal state under the dispatcher lock and wakes every waiter, so waits on the
      // thread object return.
      WakeAllWaitersLocked();
    }
    t_thread = nullptr;
    DereferenceThread(thread);
  }).detach();
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus) { throw SystemThreadExit{exitStatus}; }

PKTHREAD KeGetCurrentThread() { return t_thread; }
// Changes nothing and returns the requested priority.
KPRIORITY KeSetPriorityThread(PKTHREAD, KPRIORITY priority) { return priority; }

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE objectType, KPROCESSOR_MODE, PVOID* object,
                                   POBJECT_HANDLE_INFORMATION) {
  auto* thread = static_cast<PKTHREAD>(LookupKernelHandle(handle, kHandleThread));
  if (thread == nullptr) return STATUS_INVALID_HANDLE;
  // A null type is accepted; any type other than the thread type is refused.
  if (objectType != nullptr && objectType != *PsThreadType) return STATUS_OBJECT_TYPE_MISMATCH;
  ReferenceThread(thread);
  *object = thread;
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
  int kind = 0;
  void* object = nullptr;
  if (!CloseKernelHandle(handle, &kind, &object)) return STATUS_INVALID_HANDLE;
  if (kind == kHandleThread) DereferenceThread(static_cast<PKTHREAD>(object));
  // Registry-key handles own a heap string that is freed here; other kinds only leave the table.
  if (kind == kHandleRegistryKey) delete static_cast<std::wstring*>(object);
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Small runtime services
// ---------------------------------------------------------------------------

void ExRaiseStatus(NTSTATUS status) { throw NT_EXCEPTION{status}; }

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  destination->Buffer = const_cast<PWSTR>(source);
  SIZE_T length = source == nullptr ? 0 : std::wcslen(source) * sizeof(WCHAR);
  // Length counts bytes without the terminator and MaximumLength includes it. Example: L"ab" gives
  // Length 4 and MaximumLength 6; a null source gives 0 and 0 with a null buffer.
  destination->Length = static_cast<USHORT>(length);
  destination->MaximumLength = static_cast<USHORT>(source == nullptr ? 0 : length + sizeof(WCHAR));
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  // Strings of different byte lengths are never equal, whatever the case setting.
  if (a->Length != b->Length) return FALSE;
  size_t n = a->Length / sizeof(WCHAR);
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = a->Buffer[i];
    wchar_t y = b->Buffer[i];
    if (caseInsensitive) {
      // Both characters are upper-cased before comparing, so 'a' and 'A' match when
      // caseInsensitive is set.
      x = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(x)));
      y = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(y)));
    }
    if (x != y) return FALSE;
  }
  return TRUE;
}

SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n) {
  const auto* x = static_cast<const UCHAR*>(a);
  const auto* y = static_cast<const UCHAR*>(b);
  SIZE_T i = 0;
  while (i < n && x[i] == y[i]) ++i;
  return i;
}

// Reports every version up to NTDDI_WIN7 as available and every later one as not.
BOOLEAN RtlIsNtDdiVersionAvailable(ULONG version) { return version <= NTDDI_WIN7 ? TRUE : FALSE; }

ULONG DbgPrint(const char* format, ...) {
  // Drivers of this system write no diagnostics; kept for completeness, silent.
  (void)format;
  return 0;
}

void DbgBreakPoint() { DebugBreakHit(); }

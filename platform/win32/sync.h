// Events, semaphores, threads, waits and critical sections with their
// Windows semantics (the interlocked operations come from win32/interlocked.h).
//
// All waitable objects share one dispatcher lock (as the Windows kernel's
// dispatcher database does), so WaitForMultipleObjects with wait-all checks
// and consumes every object in one atomic step, and an auto-reset event
// satisfies exactly one wait per SetEvent.
#pragma once

#include <atomic>
#include <vector>

#include "win32/handles.h"
#include "win32/interlocked.h"
#include "win32/types.h"

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// The C runtime's thread start: returns the thread handle (0 on failure). The
// handle is signalled when the start routine has returned; its exit code is
// the routine's result. Only initflag 0 (run at once) is supported.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*startAddress)(void*), void* argList,
                              unsigned initFlag, unsigned* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId();

// CRITICAL_SECTION: recursive, like its Windows namesake.
struct CRITICAL_SECTION {
  void* impl = nullptr;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

namespace win32 {

// Base of every object a wait function accepts. The two hooks run under the
// dispatcher lock.
class Waitable : public KernelObject {
 public:
  ~Waitable() override;
  virtual bool IsSignalledLocked() const = 0;
  // A satisfied wait consumes the signal where the object says so
  // (auto-reset event, semaphore count).
  virtual void AcquireLocked() {}

 protected:
  // Wakes every waiter blocked on this object; call with the lock held.
  void WakeWaitersLocked();

 private:
  friend struct Dispatcher;
  std::vector<struct WaitBlock*> waiters_;
};

}  // namespace win32

// Every verifier check fires on a deliberately broken driver, names the
// object concerned and the place in the driver's source.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/ntkernel/test_driver.h"

namespace kerneltest {
namespace {

using ntkernel::VerifierCheck;
// Drives a deliberately faulty test driver into each verifier check and asserts that the first
// captured report names the expected check, the offending object and, unless told otherwise, this
// source file. Each VerifierCase has a provoke function that installs a dispatch routine or entry
// point in a slot, or works on the device extension, a DPC or a lock, and fills in Broken with
// what the report must name. Send and InDpc supply kernel-mode I/O and DPC context, and both block
// until the work has finished. A further test races a device deletion against a running dispatch,
// and the last one checks the report's text.
constexpr ULONG kIoctl = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Filled in by provoke and read by the test afterwards; a case that deletes the device itself sets
// device to nullptr so that the test does not delete it a second time.
struct Broken {
  PDEVICE_OBJECT device = nullptr;
  // Often set only after provoke has run, because the request it names exists only once it has
  // been built or dispatched.
  const void* expectedObject = nullptr;  // what the report must name (nullptr: not checked)
  bool checkPlace = true;                // the report names this file
};

// Sends kIoctl to `device` from kernel mode and waits for its completion.
NTSTATUS Send(PDEVICE_OBJECT device, PIRP* sent = nullptr) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  // The request signals done and fills iosb when it completes, so the returned status is the final
  // one even if dispatch returned STATUS_PENDING.
  PIRP irp = IoBuildDeviceIoControlRequest(kIoctl, device, nullptr, 0, nullptr, 0, FALSE, &done, &iosb);
  // The pointer is handed out only so that it can be compared with report.object.
  if (sent != nullptr) *sent = irp;
  IoCallDriver(device, irp);
  // Waits without a timeout, so a dispatch routine that never completes the request leaves Send
  // blocked here.
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return iosb.Status;
}

// Lives on InDpc's stack; InDpc waits on ran and then flushes queued DPCs, so the frame stays in
// place until RunBodyDpc has returned.
struct DpcCall {
  KDPC dpc;
  KEVENT ran;
  std::function<void()> body;
};

// body runs at DISPATCH_LEVEL, which is the context the WaitInDpc and FastMutexInDpc cases need.
void RunBodyDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* call = static_cast<DpcCall*>(context);
  call->body();
  KeSetEvent(&call->ran, 0, FALSE);
}

// Runs `body` in a DPC and waits for it.
void InDpc(std::function<void()> body) {
  DpcCall call;
  call.body = std::move(body);
  KeInitializeEvent(&call.ran, NotificationEvent, FALSE);
  KeInitializeDpc(&call.dpc, RunBodyDpc, &call);
  KeInsertQueueDpc(&call.dpc, nullptr, nullptr);
  KeWaitForSingleObject(&call.ran, Executive, KernelMode, FALSE, nullptr);
  KeFlushQueuedDpcs();
}

struct VerifierCase {
  const char* name;
  VerifierCheck expected;
  std::function<void(Broken&)> provoke;
};

class VerifierChecks : public KernelTest, public ::testing::WithParamInterface<VerifierCase> {};

TEST_P(VerifierChecks, FireOnTheBrokenDriver) {
  const VerifierCase& c = GetParam();
  Broken broken;
  PDRIVER_OBJECT driver = LoadSlot(0);
  // The extra extension space holds a KTIMER and a KDPC; the timer case places its timer just
  // after TestExtension.
  broken.device = CreateTestDevice(driver, 0, nullptr, sizeof(KTIMER) + sizeof(KDPC));
  std::vector<ntkernel::VerifierReport> reports;
  {
    // Reports are captured only while provoke runs, so device creation and the clean-up delete
    // below are not captured.
    ntkernel::ScopedVerifierCapture capture;
    c.provoke(broken);
    reports = capture.Reports();
  }
  ASSERT_FALSE(reports.empty()) << "no report";
  // Only the first report is compared; any later reports caused by the same fault are ignored.
  const auto& report = reports.front();
  EXPECT_EQ(report.check, c.expected) << report.ToString();
  if (broken.expectedObject != nullptr) {
    EXPECT_EQ(report.object, broken.expectedObject) << report.ToString();
  }
  if (broken.checkPlace) {
    EXPECT_NE(report.place.find("verifier_test.cpp"), std::string::npos) << report.ToString();
  }
  EXPECT_FALSE(report.service.empty());
  if (broken.device != nullptr) IoDeleteDevice(broken.device);
}

// The dispatch lambdas capture nothing, so the held request is passed back through this global.
PIRP g_held = nullptr;

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifierChecks,
    ::testing::Values(
        VerifierCase{"CompletedTwice", VerifierCheck::kDoubleCompletion,
                     [](Broken& b) {
                       // Static for the same reason; it is set before both completions so that
                       // expectedObject names the request completed twice.
                       static PIRP seen;
                       Slots()[0].dispatch[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
                         seen = irp;
                         irp->IoStatus.Status = STATUS_SUCCESS;
                         IoCompleteRequest(irp, IO_NO_INCREMENT);
                         IoCompleteRequest(irp, IO_NO_INCREMENT);
                         return STATUS_SUCCESS;
                       };
                       Send(b.device);
                       b.expectedObject = seen;
                     }},
        VerifierCase{"CompletedWithCancelRoutineSet", VerifierCheck::kCompletedWithCancelRoutine,
                     [](Broken& b) {
                       PIRP irp = nullptr;
                       Slots()[0].dispatch[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
                         // The cancel routine is still set when the request is completed; it only
                         // releases the cancel spin lock and is not called in this case.
                         IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP irp) {
                           IoReleaseCancelSpinLock(irp->CancelIrql);
                         });
                         irp->IoStatus.Status = STATUS_SUCCESS;
                         IoCompleteRequest(irp, IO_NO_INCREMENT);
                         return STATUS_SUCCESS;
                       };
                       Send(b.device, &irp);
                       b.expectedObject = irp;
                     }},
        VerifierCase{"CompletedUnderSpinLock", VerifierCheck::kCompletedHoldingSpinLock,
                     [](Broken& b) {
                       Slots()[0].dispatch[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
                         // expectedObject is left unset, so this case checks only the check kind
                         // and the place.
                         static KSPIN_LOCK lock;
                         KeInitializeSpinLock(&lock);
                         KIRQL old;
                         KeAcquireSpinLock(&lock, &old);
                         irp->IoStatus.Status = STATUS_SUCCESS;
                         IoCompleteRequest(irp, IO_NO_INCREMENT);
                         KeReleaseSpinLock(&lock, old);
                         return STATUS_SUCCESS;
                       };
                       Send(b.device);
                     }},
        VerifierCase{"CompletedWithPendingStatus", VerifierCheck::kCompletedWithPendingStatus,
                     [](Broken& b) {
                       Slots()[0].dispatch[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
                         // Pending is both stored and returned, without IoMarkIrpPending.
                         irp->IoStatus.Status = STATUS_PENDING;
                         IoCompleteRequest(irp, IO_NO_INCREMENT);
                         return STATUS_PENDING;
                       };
                       Send(b.device);
                     }},
        VerifierCase{"OutstandingAtDelete", VerifierCheck::kIrpOutstandingAtDelete,
                     [](Broken& b) {
                       // The request is built by hand rather than through Send, since Send would
                       // block on a request that is not completed until after the delete.
                       KEVENT done;
                       KeInitializeEvent(&done, NotificationEvent, FALSE);
                       IO_STATUS_BLOCK iosb{};
                       PIRP irp = IoBuildDeviceIoControlRequest(kIoctl, b.device, nullptr, 0, nullptr, 0, FALSE,
                                                                &done, &iosb);
                       Slots()[0].dispatch[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
                         IoMarkIrpPending(irp);
                         g_held = irp;
                         return STATUS_PENDING;
                       };
                       IoCallDriver(b.device, irp);
                       IoDeleteDevice(b.device);  // broken: the request is still queued
                       b.device = nullptr;
                       b.expectedObject = irp;
                       // Completing the held request after the delete signals done, so the wait
                       // below returns.
                       g_held->IoStatus.Status = STATUS_CANCELLED;
                       IoCompleteRequest(g_held, IO_NO_INCREMENT);
                       KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
                     }},
        VerifierCase{"TimerStillSetAtDelete", VerifierCheck::kTimerOrDpcAtDelete,
                     [](Broken& b) {
                       // The timer sits in the extension space reserved just after TestExtension.
                       auto* timer = reinterpret_cast<PKTIMER>(static_cast<char*>(b.device->DeviceExtension) +
                                                               sizeof(TestExtension));
                       KeInitializeTimer(timer);
                       LARGE_INTEGER due;
                       // A negative value is relative, in 100 ns units: 10 × 1000 × 10000 = 10^8
                       // units, so the timer is certainly still set at the delete.
                       due.QuadPart = -10LL * 1000 * 10000;  // ten seconds
                       KeSetTimer(timer, due, nullptr);
                       b.expectedObject = timer;
                       // Without this reference, KeCancelTimer below would touch an extension that
                       // had already been freed by the delete.
                       ObReferenceObject(b.device);  // keeps the extension for the clean-up below
                       IoDeleteDevice(b.device);     // broken: the timer was not cancelled
                       KeCancelTimer(timer);
                       ObDereferenceObject(b.device);
                       b.device = nullptr;
                     }},
        VerifierCase{"WaitInDpc", VerifierCheck::kWaitAtDispatch,
                     [](Broken& b) {
                       static KEVENT event;
                       // Created signaled, so the wait would return at once; the report comes from
                       // the IRQL, not from blocking.
                       KeInitializeEvent(&event, NotificationEvent, TRUE);
                       b.expectedObject = &event;
                       InDpc([] { KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr); });
                     }},
        VerifierCase{"WaitUnderSpinLock", VerifierCheck::kWaitAtDispatch,
                     [](Broken&) {
                       KEVENT event;
                       KeInitializeEvent(&event, NotificationEvent, TRUE);
                       KSPIN_LOCK lock;
                       KeInitializeSpinLock(&lock);
                       KIRQL old;
                       KeAcquireSpinLock(&lock, &old);
                       LARGE_INTEGER timeout;
                       // -10000 units of 100 ns is a relative 1 ms timeout; the wait happens while
                       // the spin lock has raised the IRQL.
                       timeout.QuadPart = -10000;
                       KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
                       KeReleaseSpinLock(&lock, old);
                     }},
        VerifierCase{"FastMutexInDpc", VerifierCheck::kFastMutexAtDispatch,
                     [](Broken& b) {
                       static FAST_MUTEX mutex;
                       ExInitializeFastMutex(&mutex);
                       b.expectedObject = &mutex;
                       InDpc([] {
                         // A fast mutex acquired inside the DPC, at DISPATCH_LEVEL.
                         ExAcquireFastMutex(&mutex);
                         ExReleaseFastMutex(&mutex);
                       });
                     }},
        VerifierCase{"PoolLeftAtUnload", VerifierCheck::kPoolLeakAtUnload,
                     [](Broken& b) {
                       // A driver whose DriverEntry allocates and whose Unload forgets to free.
                       static PVOID leaked;
                       Slots()[1].entry = [](PDRIVER_OBJECT) {
                         leaked = ExAllocatePoolWithTag(NonPagedPool, 48, MAKE_POOL_TAG("Leak"));
                         return STATUS_SUCCESS;
                       };
                       // Runs the entry above, which allocates 48 bytes under the Leak tag and
                       // never frees them.
                       LoadSlot(1);
                       // Slot 0's device is deleted here and its field cleared, so the test does
                       // not delete it again.
                       IoDeleteDevice(b.device);
                       b.device = nullptr;
                       ntkernel::ResetForTesting();  // unloads the drivers
                       b.expectedObject = leaked;
                       b.checkPlace = false;  // the place is the driver's name
                       std::free(leaked);     // stands in for the lost pool
                     }},
        VerifierCase{"RemoveLockReleasedTooOften", VerifierCheck::kRemoveLockOverRelease,
                     [](Broken& b) {
                       static IO_REMOVE_LOCK lock;
                       IoInitializeRemoveLock(&lock, MAKE_POOL_TAG("CVCF"), 1, 100);
                       // An ASSERT inside this lambda returns only from the lambda; a failed
                       // acquire would show up as a missing or different report.
                       ASSERT_EQ(IoAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS);
                       IoReleaseRemoveLock(&lock, nullptr);
                       IoReleaseRemoveLock(&lock, nullptr);  // broken: one release too many
                       b.expectedObject = &lock;
                     }},
        VerifierCase{"NoStackLocationLeft", VerifierCheck::kStackOverflow,
                     [](Broken& b) {
                       PIRP irp = IoAllocateIrp(0, FALSE);  // broken: sized for no device
                       b.expectedObject = irp;
                       // An IRP with no stack location must be refused rather than dispatched; the
                       // test then frees it itself.
                       EXPECT_NE(IoCallDriver(b.device, irp), STATUS_SUCCESS);
                       IoFreeIrp(irp);
                     }}),
    [](const ::testing::TestParamInfo<VerifierCase>& info) { return info.param.name; });

// A request that enters a device on another thread while the device is being
// deleted is judged by what its dispatch routine does with it: completed
// there (as a driver refuses requests on a removed device), nothing is
// outstanding; left pending, the deletion is reported when the routine
// returns, naming the request and the deleting call.
TEST_F(KernelTest, RequestDispatchedWhileItsDeviceIsDeleted) {
  // The first pass completes the request inside the routine; the second leaves it pending.
  for (const bool pend : {false, true}) {
    SCOPED_TRACE(pend ? "left pending" : "completed");
    // Statics, because the dispatch lambda captures nothing; they are reset on each pass, since
    // they keep their values from the first pass.
    static KEVENT inside;
    static KEVENT deleted;
    static bool s_pend;
    static PIRP s_held;
    s_pend = pend;
    s_held = nullptr;
    KeInitializeEvent(&inside, NotificationEvent, FALSE);
    KeInitializeEvent(&deleted, NotificationEvent, FALSE);
    PDRIVER_OBJECT driver = LoadSlot(0);
    PDEVICE_OBJECT device = CreateTestDevice(driver, 0, nullptr, 0);
    Slots()[0].dispatch[IRP_MJ_DEVICE_CONTROL] = [](PDEVICE_OBJECT, PIRP irp) {
      // Signals the main thread and then blocks until the device has been deleted, so the deletion
      // lands while this routine is still running.
      KeSetEvent(&inside, IO_NO_INCREMENT, FALSE);
      KeWaitForSingleObject(&deleted, Executive, KernelMode, FALSE, nullptr);
      if (s_pend) {
        IoMarkIrpPending(irp);
        s_held = irp;
        return STATUS_PENDING;
      }
      irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_UNSUCCESSFUL;
    };
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(kIoctl, device, nullptr, 0, nullptr, 0, FALSE, &done, &iosb);
    std::vector<ntkernel::VerifierReport> reports;
    {
      ntkernel::ScopedVerifierCapture capture;
      std::thread issuer([&] { IoCallDriver(device, irp); });
      KeWaitForSingleObject(&inside, Executive, KernelMode, FALSE, nullptr);
      IoDeleteDevice(device);
      // Taken right after the delete: no report may appear yet, because the judgement waits until
      // the routine returns.
      const size_t atDelete = capture.Reports().size();
      KeSetEvent(&deleted, IO_NO_INCREMENT, FALSE);
      // After the join the routine has returned, so any deferred report has been recorded.
      issuer.join();
      reports = capture.Reports();
      EXPECT_EQ(atDelete, 0u);
      // Only in the pending pass; completing the held request lets the wait on done return instead
      // of blocking forever.
      if (s_held != nullptr) {
        s_held->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(s_held, IO_NO_INCREMENT);
      }
      KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    if (!pend) {
      EXPECT_TRUE(reports.empty()) << reports.front().ToString();
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].check, VerifierCheck::kIrpOutstandingAtDelete) << reports[0].ToString();
    EXPECT_EQ(reports[0].object, irp);
    EXPECT_NE(reports[0].place.find("verifier_test.cpp"), std::string::npos) << reports[0].ToString();
  }
}

TEST_F(KernelTest, ReportTextNamesCheckObjectServiceAndPlace) {
  // Fields in order: check, object, service, place, message; ToString must render the check as
  // readable text and the object in hex.
  ntkernel::VerifierReport report{VerifierCheck::kDoubleCompletion, reinterpret_cast<const void*>(0x1234),
                                  "IoCompleteRequest", "driver.cpp:42", "request already completed"};
  std::string text = report.ToString();
  for (const char* part : {"completed twice", "0x1234", "IoCompleteRequest", "driver.cpp:42"}) {
    EXPECT_NE(text.find(part), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kerneltest

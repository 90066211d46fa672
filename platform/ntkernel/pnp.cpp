// The PnP manager: driver modules and their loading, class upper filters,
// device nodes (stack building, start, stop, removal), device driver keys,
// device notifications and the debugger-break hook.
//
// Lock rules: the operation lock serialises every sequence that calls into
// drivers (arrival, removal, stop, power, loading); the data lock guards the
// tables and is never held while a driver routine runs. Order: operation ->
// data.
#include <algorithm>
#include <cstring>
#include <map>

#include "ntkernel/faults.h"
#include "ntkernel/model.h"
#include "ntkernel/pnp.h"

namespace ntkernel {
namespace {

using namespace ntkernel::detail;

// Per service name: entry is set by RegisterDriverModule and driver by LoadDriverLocked. devices
// goes up once for each entry countDriver adds to a node's services, and down once for each in
// FinishRemovalLocked; at zero with a loaded driver, the driver is unloaded or deferred.
struct Module {
  DriverEntryFn entry = nullptr;
  PDRIVER_OBJECT driver = nullptr;  // loaded driver object, or nullptr
  int devices = 0;                  // device nodes whose stack holds this driver
};

// One node per arrived PDO, keyed by instance id; DeviceArrived rejects duplicates. services is
// filled in push order: the bottom driver's service, if one was found, then each filter as it
// loads. openFiles is kept by PnpFileOpened and PnpFileClosed, and removePending tells the last
// close to finish a surprise removal.
struct Node {
  DeviceDescription description;
  PDEVICE_OBJECT pdo = nullptr;
  std::vector<std::wstring> services;  // drivers in the stack (filters, then the bottom driver)
  std::map<std::wstring, ULONG> driverKey;
  bool started = false;
  bool surpriseRemoved = false;
  bool removePending = false;  // REMOVE_DEVICE waits for the last file to close
  int openFiles = 0;
};

// The only instance is reached through Pnp(). Functions that call drivers take operation first and
// then data for short table work, never the reverse.
struct PnpState {
  std::mutex operation;
  std::mutex data;
  std::map<std::wstring, Module> modules;                         // guarded by data
  std::map<std::wstring, std::vector<std::wstring>> classFilters;  // guarded by data
  std::vector<std::shared_ptr<Node>> nodes;                        // guarded by data
  std::map<int, DeviceNotification> notifications;                 // guarded by data
  // Only ever incremented, and ResetForTesting leaves it and notifications untouched, so a cookie
  // is not handed out twice.
  int nextCookie = 1;                                               // guarded by data
  std::function<void()> breakHook;                                  // guarded by data
  ULONG breaks = 0;                                                 // guarded by data
  // Drivers whose last PnP device went while device objects of theirs were
  // still referenced (e.g. a deleted control device with an open handle):
  // unloaded when the last one is freed. Guarded by data.
  std::map<PDRIVER_OBJECT, std::wstring> pendingUnload;
};

PnpState& Pnp() {
  static PnpState* state = new PnpState;  // never destroyed: model threads may call late
  return *state;
}

// Linear scan; the caller must hold data. The returned shared_ptr keeps the node alive even after
// it is erased from nodes.
std::shared_ptr<Node> FindNodeLocked(const std::wstring& instanceId) {
  for (auto& node : Pnp().nodes) {
    if (node->description.instanceId == instanceId) return node;
  }
  return nullptr;
}

// Matched against the bottom device the I/O side passes in, so devices outside any node (no match)
// give nullptr.
std::shared_ptr<Node> FindNodeByPdoLocked(PDEVICE_OBJECT pdo) {
  for (auto& node : Pnp().nodes) {
    if (node->pdo == pdo) return node;
  }
  return nullptr;
}

// Takes data only for the lookup. Callers holding operation can use the node afterwards without it
// leaving the table, because every removal path also holds operation.
std::shared_ptr<Node> FindNode(const std::wstring& instanceId) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  return FindNodeLocked(instanceId);
}

DeviceRecord RecordOf(const Node& node) {
  return DeviceRecord{node.description.instanceId, node.description.friendlyName, node.description.deviceClass,
                      L"\\\\.\\" + node.description.instanceId, node.pdo, node.started};
}

// Callbacks are copied under data and run without it, so a callback may register or unregister and
// does not see a change made mid-loop. Arrivals notify after the operation lock is dropped;
// removals notify from RemoveLocked with it still held.
void Notify(const DeviceRecord& record, bool arrived) {
  std::vector<DeviceNotification> callbacks;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    for (auto& [cookie, callback] : Pnp().notifications) callbacks.push_back(callback);
  }
  for (auto& callback : callbacks) callback(record, arrived);
}

// Operation lock held.
NTSTATUS LoadDriverLocked(const std::wstring& serviceName, PDRIVER_OBJECT* driver) {
  // Loading is idempotent: an already loaded module returns its existing driver object without
  // calling the entry again.
  DriverEntryFn entry = nullptr;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    auto it = Pnp().modules.find(serviceName);
    if (it == Pnp().modules.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (it->second.driver != nullptr) {
      *driver = it->second.driver;
      return STATUS_SUCCESS;
    }
    entry = it->second.entry;
  }
  PDRIVER_OBJECT object = CreateDriverObject(serviceName);
  // path points into registryPath's buffer, so it is valid only while entry runs.
  std::wstring registryPath = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName;
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, registryPath.c_str());
  NTSTATUS status;
  {
    DriverScope scope(object);
    status = entry(object, &path);
  }
  // On failure the object is deleted and modules keeps driver as nullptr, so a later load retries
  // the entry.
  if (!NT_SUCCESS(status)) {
    CheckPoolAtUnload(object);
    DeleteDriverObject(object);
    return status;
  }
  std::lock_guard<std::mutex> guard(Pnp().data);
  // The entry found above is still present: only ResetForTesting erases modules, and it needs the
  // operation lock this caller holds.
  Pnp().modules[serviceName].driver = object;
  *driver = object;
  return STATUS_SUCCESS;
}

// Operation lock held.
NTSTATUS SendPnpLocked(const Node& node, UCHAR minor, ULONG_PTR* information = nullptr) {
  // The top of the stack is taken with a reference, so a filter attached later receives the
  // request first. The reference is released once SendAndWait has returned the final status.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(node.pdo);
  PIRP irp = AllocateIrp(top->StackSize);
  // Preset so that, if no driver in the stack sets a status, the request completes as
  // STATUS_NOT_SUPPORTED.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = minor;
  NTSTATUS status = SendAndWait(top, irp, information);
  ObDereferenceObject(top);
  return status;
}

// Unloads a driver that no device node uses any more: DriverUnload, the
// verifier's pool check, the driver object. A driver whose device objects
// still exist stays loaded until the last one is freed. Operation lock held.
void UnloadOrDeferLocked(PDRIVER_OBJECT driver, const std::wstring& service) {
  // A driver with device objects still alive is only recorded. PnpDriverDevicesGone calls back
  // here when the last one goes, and this check is repeated then.
  if (DriverHasDevices(driver)) {
    std::lock_guard<std::mutex> guard(Pnp().data);
    Pnp().pendingUnload[driver] = service;
    return;
  }
  if (driver->DriverUnload != nullptr) {
    DriverScope scope(driver);
    driver->DriverUnload(driver);
  }
  CheckPoolAtUnload(driver);
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    Pnp().pendingUnload.erase(driver);
    auto it = Pnp().modules.find(service);
    // Cleared only if the module still names this driver. After ResetForTesting has emptied
    // modules the lookup fails and nothing is touched.
    if (it != Pnp().modules.end() && it->second.driver == driver) it->second.driver = nullptr;
  }
  // Deleted last, after the tables stop pointing at it, so no lookup can return the freed object.
  DeleteDriverObject(driver);
}

// After IRP_MN_REMOVE_DEVICE: forget the node, unload drivers left without
// devices. Operation lock held.
void FinishRemovalLocked(const std::shared_ptr<Node>& node) {
  std::wstring link = L"\\DosDevices\\" + node->description.instanceId;
  UNICODE_STRING linkName;
  RtlInitUnicodeString(&linkName, link.c_str());
  IoDeleteSymbolicLink(&linkName);
  std::vector<PDRIVER_OBJECT> unload;
  std::vector<std::wstring> unloadNames;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    auto& nodes = Pnp().nodes;
    // Erased by shared_ptr identity. The caller's node stays valid for the loop below and for
    // RemoveLocked's notification.
    nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
    for (const auto& service : node->services) {
      auto it = Pnp().modules.find(service);
      if (it == Pnp().modules.end()) continue;
      // Each services entry was counted once by countDriver, so the decrements balance even if a
      // service appears twice.
      if (--it->second.devices == 0 && it->second.driver != nullptr) {
        unload.push_back(it->second.driver);
        unloadNames.push_back(service);
      }
    }
  }
  // Unloading runs DriverUnload, so it happens after data is released.
  for (size_t i = 0; i < unload.size(); ++i) UnloadOrDeferLocked(unload[i], unloadNames[i]);
}

// Operation lock held.
NTSTATUS RemoveLocked(const std::shared_ptr<Node>& node) {
  // The removal goes ahead whatever status the stack returns. The record is taken first because
  // the node leaves the table in FinishRemovalLocked.
  NTSTATUS status = SendPnpLocked(*node, IRP_MN_REMOVE_DEVICE);
  DeviceRecord record = RecordOf(*node);
  FinishRemovalLocked(node);
  Notify(record, false);
  return status;
}

}  // namespace

// Registering the same entry again succeeds as a no-op; a different entry under a taken name
// fails. Nothing is loaded here.
NTSTATUS RegisterDriverModule(const std::wstring& serviceName, DriverEntryFn entry) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  auto it = Pnp().modules.find(serviceName);
  if (it != Pnp().modules.end()) return it->second.entry == entry ? STATUS_SUCCESS : STATUS_OBJECT_NAME_COLLISION;
  Pnp().modules[serviceName].entry = entry;
  return STATUS_SUCCESS;
}

NTSTATUS LoadDriver(const std::wstring& serviceName, PDRIVER_OBJECT* driver) {
  std::lock_guard<std::mutex> op(Pnp().operation);
  return LoadDriverLocked(serviceName, driver);
}

// Duplicates are ignored; list order is the order DeviceArrived loads filters. Only nodes that
// arrive later are affected.
void AddClassUpperFilter(const std::wstring& deviceClass, const std::wstring& serviceName) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  auto& filters = Pnp().classFilters[deviceClass];
  if (std::find(filters.begin(), filters.end(), serviceName) == filters.end()) filters.push_back(serviceName);
}

void RemoveClassUpperFilter(const std::wstring& deviceClass, const std::wstring& serviceName) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  auto& filters = Pnp().classFilters[deviceClass];
  filters.erase(std::remove(filters.begin(), filters.end(), serviceName), filters.end());
}

// Returns a copy; operator[] leaves an empty list behind for an unknown class.
std::vector<std::wstring> ClassUpperFilters(const std::wstring& deviceClass) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  return Pnp().classFilters[deviceClass];
}

// The stack is built in order: add the node, find the bottom service, create the link, load
// filters and call AddDevice, send START, announce. Any failure sends REMOVE and forgets the node
// without announcing it.
NTSTATUS DeviceArrived(const DeviceDescription& description, PDEVICE_OBJECT pdo) {
  std::unique_lock<std::mutex> op(Pnp().operation);
  auto node = std::make_shared<Node>();
  node->description = description;
  node->pdo = pdo;
  for (const auto& [name, value] : description.driverKeyDwords) node->driverKey[name] = value;
  std::vector<std::wstring> filters;
  std::wstring bottomService;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    // The unique_lock releases operation on this early return.
    if (FindNodeLocked(description.instanceId) != nullptr) return STATUS_OBJECT_NAME_COLLISION;
    filters = Pnp().classFilters[description.deviceClass];
    for (const auto& [name, module] : Pnp().modules) {
      // The bottom service is whichever loaded module owns the PDO's driver object. If none
      // matches, it stays empty and is not counted.
      if (module.driver == pdo->DriverObject) bottomService = name;
    }
    // The node is published before any driver runs, so PnpFileOpened and registry-key lookups made
    // during AddDevice or START can find it.
    Pnp().nodes.push_back(node);
  }
  // Class filters load first, then the device's own upper filters.
  filters.insert(filters.end(), description.upperFilters.begin(), description.upperFilters.end());
  // Cleared before attaching filters; OpenDevice refuses a stack whose top device still has this
  // flag.
  pdo->Flags &= ~DO_DEVICE_INITIALIZING;
  std::wstring deviceName = DeviceName(pdo);
  if (!deviceName.empty()) {
    std::wstring link = L"\\DosDevices\\" + description.instanceId;
    UNICODE_STRING linkName;
    UNICODE_STRING target;
    RtlInitUnicodeString(&linkName, link.c_str());
    RtlInitUnicodeString(&target, deviceName.c_str());
    IoCreateSymbolicLink(&linkName, &target);
  }
  // A service is counted before its AddDevice runs, so a failure from that point on is undone by
  // FinishRemovalLocked's decrement.
  auto countDriver = [&](const std::wstring& service) {
    std::lock_guard<std::mutex> guard(Pnp().data);
    node->services.push_back(service);
    ++Pnp().modules[service].devices;
  };
  if (!bottomService.empty()) countDriver(bottomService);
  NTSTATUS status = STATUS_SUCCESS;
  for (const auto& service : filters) {
    PDRIVER_OBJECT driver = nullptr;
    status = LoadDriverLocked(service, &driver);
    // A service that fails to load is never counted, so the failure path does not decrement it.
    if (!NT_SUCCESS(status)) break;
    countDriver(service);
    // A filter without AddDevice stays loaded and counted, but adds no device.
    if (driver->DriverExtension->AddDevice == nullptr) continue;
    DriverScope scope(driver);
    status = driver->DriverExtension->AddDevice(driver, pdo);
    if (!NT_SUCCESS(status)) break;
  }
  // START is sent only if every load and AddDevice succeeded.
  if (NT_SUCCESS(status)) status = SendPnpLocked(*node, IRP_MN_START_DEVICE);
  if (!NT_SUCCESS(status)) {
    SendPnpLocked(*node, IRP_MN_REMOVE_DEVICE);
    FinishRemovalLocked(node);
    return status;
  }
  DeviceRecord record;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    node->started = true;
    record = RecordOf(*node);
  }
  // Released before Notify so arrival callbacks may start further operations.
  op.unlock();
  Notify(record, true);
  return STATUS_SUCCESS;
}

NTSTATUS RemoveDevice(const std::wstring& instanceId) {
  std::lock_guard<std::mutex> op(Pnp().operation);
  auto node = FindNode(instanceId);
  if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
  {
    // An orderly removal is vetoed while files are open on the stack (their
    // requests would reach deleted devices); unplugging is a surprise removal.
    std::lock_guard<std::mutex> guard(Pnp().data);
    // A surprise-removed node skips the veto, since its removal is already under way.
    if (node->openFiles > 0 && !node->surpriseRemoved) return STATUS_DEVICE_BUSY;
  }
  // No QUERY_REMOVE after a surprise removal; a failed query is always followed by CANCEL_REMOVE.
  if (!node->surpriseRemoved) {
    NTSTATUS status = SendPnpLocked(*node, IRP_MN_QUERY_REMOVE_DEVICE);
    if (!NT_SUCCESS(status)) {
      SendPnpLocked(*node, IRP_MN_CANCEL_REMOVE_DEVICE);
      return status;
    }
  }
  return RemoveLocked(node);
}

NTSTATUS SurpriseRemoveDevice(const std::wstring& instanceId) {
  std::lock_guard<std::mutex> op(Pnp().operation);
  auto node = FindNode(instanceId);
  if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
  bool removeNow;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    // A second surprise removal of the same node is refused with STATUS_DELETE_PENDING. From here
    // on, PnpCheckOpen blocks new opens and ListDevices hides the node.
    if (node->surpriseRemoved) return STATUS_DELETE_PENDING;
    node->surpriseRemoved = true;
    node->started = false;
  }
  NTSTATUS status = SendPnpLocked(*node, IRP_MN_SURPRISE_REMOVAL);
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    // Decided after the IRP: a file closed meanwhile saw removePending false and returned, but its
    // decrement is counted here. Example: two files, one closes during the IRP, so openFiles is 1
    // and removal waits for the last close.
    removeNow = node->openFiles == 0;
    node->removePending = !removeNow;
  }
  if (removeNow) RemoveLocked(node);
  return status;
}

// A failed query is cancelled and returned. STOP's own status is ignored, and started follows the
// restart's result.
NTSTATUS StopAndRestartDevice(const std::wstring& instanceId) {
  std::lock_guard<std::mutex> op(Pnp().operation);
  auto node = FindNode(instanceId);
  if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = SendPnpLocked(*node, IRP_MN_QUERY_STOP_DEVICE);
  if (!NT_SUCCESS(status)) {
    SendPnpLocked(*node, IRP_MN_CANCEL_STOP_DEVICE);
    return status;
  }
  SendPnpLocked(*node, IRP_MN_STOP_DEVICE);
  status = SendPnpLocked(*node, IRP_MN_START_DEVICE);
  std::lock_guard<std::mutex> guard(Pnp().data);
  node->started = NT_SUCCESS(status);
  return status;
}

// A probe that returns the query's status; the cancel is sent even when the query succeeded.
NTSTATUS QueryStopThenCancel(const std::wstring& instanceId) {
  std::lock_guard<std::mutex> op(Pnp().operation);
  auto node = FindNode(instanceId);
  if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = SendPnpLocked(*node, IRP_MN_QUERY_STOP_DEVICE);
  SendPnpLocked(*node, IRP_MN_CANCEL_STOP_DEVICE);
  return status;
}

NTSTATUS QueryRemoveThenCancel(const std::wstring& instanceId) {
  std::lock_guard<std::mutex> op(Pnp().operation);
  auto node = FindNode(instanceId);
  if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
  NTSTATUS status = SendPnpLocked(*node, IRP_MN_QUERY_REMOVE_DEVICE);
  SendPnpLocked(*node, IRP_MN_CANCEL_REMOVE_DEVICE);
  return status;
}

// Same top-of-stack pattern as SendPnpLocked but with a SET_POWER request; no node state changes
// here.
NTSTATUS SetDevicePower(const std::wstring& instanceId, DEVICE_POWER_STATE state) {
  std::lock_guard<std::mutex> op(Pnp().operation);
  auto node = FindNode(instanceId);
  if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(node->pdo);
  PIRP irp = AllocateIrp(top->StackSize);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_POWER;
  next->MinorFunction = IRP_MN_SET_POWER;
  next->Parameters.Power.Type = DevicePowerState;
  next->Parameters.Power.State.DeviceState = state;
  NTSTATUS status = SendAndWait(top, irp);
  ObDereferenceObject(top);
  return status;
}

NTSTATUS SendPnpIrp(const std::wstring& instanceId, UCHAR minorFunction, ULONG_PTR* information) {
  std::lock_guard<std::mutex> op(Pnp().operation);
  auto node = FindNode(instanceId);
  if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
  return SendPnpLocked(*node, minorFunction, information);
}

// Surprise-removed nodes are left out even before they are removed.
std::vector<DeviceRecord> ListDevices(const std::wstring& deviceClass) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  std::vector<DeviceRecord> records;
  for (auto& node : Pnp().nodes) {
    if (node->description.deviceClass == deviceClass && !node->surpriseRemoved) records.push_back(RecordOf(*node));
  }
  return records;
}

int RegisterDeviceNotification(DeviceNotification callback) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  int cookie = Pnp().nextCookie++;
  Pnp().notifications[cookie] = std::move(callback);
  return cookie;
}

void UnregisterDeviceNotification(int cookie) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  Pnp().notifications.erase(cookie);
}

// ZwQueryValueKey reads driverKey at query time, so a value set here is seen by the next query and
// overrides the description's initial one.
NTSTATUS SetDriverKeyDword(const std::wstring& instanceId, const std::wstring& name, ULONG value) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  auto node = FindNodeLocked(instanceId);
  if (node == nullptr) return STATUS_NO_SUCH_DEVICE;
  node->driverKey[name] = value;
  return STATUS_SUCCESS;
}

void SetDebugBreakHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  Pnp().breakHook = std::move(hook);
}

ULONG DebugBreakCount() {
  std::lock_guard<std::mutex> guard(Pnp().data);
  return Pnp().breaks;
}

// Nodes with open files are surprise-removed and left to their last close; the rest are removed at
// once. Then every loaded driver is unloaded or deferred, and modules, filters and the break hook
// are cleared. Notifications stay registered.
void ResetForTesting() {
  ClearAllocationFaults();
  std::vector<std::wstring> ids;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    for (auto& node : Pnp().nodes) ids.push_back(node->description.instanceId);
  }
  for (const auto& id : ids) {
    bool open;
    {
      std::lock_guard<std::mutex> guard(Pnp().data);
      auto node = FindNodeLocked(id);
      open = node != nullptr && node->openFiles > 0;
    }
    if (open) {
      // SurpriseRemoveDevice takes operation itself, so it is called without it.
      SurpriseRemoveDevice(id);  // removed when its last file is closed
      continue;
    }
    std::lock_guard<std::mutex> op(Pnp().operation);
    // Looked up again, because the node may have gone while no lock was held.
    auto node = FindNode(id);
    if (node != nullptr) RemoveLocked(node);
  }
  std::lock_guard<std::mutex> op(Pnp().operation);
  std::vector<std::pair<PDRIVER_OBJECT, std::wstring>> drivers;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    for (auto& [name, module] : Pnp().modules) {
      if (module.driver != nullptr) drivers.emplace_back(module.driver, name);
    }
    // Modules are cleared before unloading, so UnloadOrDeferLocked's module lookup misses;
    // deferred drivers remain in pendingUnload.
    Pnp().modules.clear();
    Pnp().classFilters.clear();
    Pnp().breakHook = nullptr;
    Pnp().breaks = 0;
  }
  for (auto& [driver, service] : drivers) UnloadOrDeferLocked(driver, service);
}

}  // namespace ntkernel

// ---------------------------------------------------------------------------
// Hooks for the rest of the model, and the registry services
// ---------------------------------------------------------------------------

namespace ntkernel::detail {

// Only surprise-removed nodes refuse opens; devices outside any node are allowed.
NTSTATUS PnpCheckOpen(PDEVICE_OBJECT bottom) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  auto node = FindNodeByPdoLocked(bottom);
  if (node != nullptr && node->surpriseRemoved) return STATUS_DELETE_PENDING;
  return STATUS_SUCCESS;
}

// Called by OpenDevice only after IRP_MJ_CREATE succeeded.
void PnpFileOpened(PDEVICE_OBJECT bottom) {
  std::lock_guard<std::mutex> guard(Pnp().data);
  auto node = FindNodeByPdoLocked(bottom);
  if (node != nullptr) ++node->openFiles;
}

void PnpFileClosed(PDEVICE_OBJECT bottom) {
  std::shared_ptr<Node> node;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    node = FindNodeByPdoLocked(bottom);
    if (node == nullptr) return;
    // Only the last close of a node waiting on removal goes on; clearing the flag under data stops
    // a second close from repeating the removal.
    if (--node->openFiles > 0 || !node->removePending) return;
    node->removePending = false;
  }
  // operation is taken after data is released, keeping the operation -> data order.
  std::lock_guard<std::mutex> op(Pnp().operation);
  RemoveLocked(node);
}

void PnpDriverDevicesGone(PDRIVER_OBJECT driver) {
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    if (Pnp().pendingUnload.count(driver) == 0) return;
  }
  // Possibly inside a driver routine: unload from a model worker.
  QueueModelWork([driver] {
    std::lock_guard<std::mutex> op(Pnp().operation);
    std::wstring service;
    {
      std::lock_guard<std::mutex> guard(Pnp().data);
      auto it = Pnp().pendingUnload.find(driver);
      if (it == Pnp().pendingUnload.end()) return;
      service = it->second;
      auto module = Pnp().modules.find(service);
      // A node counted this service since the deferral, so the driver stays loaded and the
      // deferral is dropped.
      if (module != Pnp().modules.end() && module->second.devices > 0) {  // in use again
        Pnp().pendingUnload.erase(it);
        return;
      }
    }
    // UnloadOrDeferLocked checks DriverHasDevices again and may defer once more.
    UnloadOrDeferLocked(driver, service);
  });
}

// Counted under data; the hook runs outside the lock so it may call DebugBreakCount.
void DebugBreakHit() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    ++Pnp().breaks;
    hook = Pnp().breakHook;
  }
  if (hook) hook();
}

}  // namespace ntkernel::detail

using namespace ntkernel;
using namespace ntkernel::detail;

// Both key types give the same per-node DWORD table, and the access mask is ignored. The handle
// holds a copy of the instance id, not the node, so a query after removal fails with
// STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG devInstKeyType, ACCESS_MASK, PHANDLE key) {
  *key = nullptr;
  if (devInstKeyType != PLUGPLAY_REGKEY_DRIVER && devInstKeyType != PLUGPLAY_REGKEY_DEVICE) {
    return STATUS_INVALID_PARAMETER;
  }
  std::lock_guard<std::mutex> guard(Pnp().data);
  auto node = FindNodeByPdoLocked(device);
  if (node == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
  *key = InsertKernelHandle(new std::wstring(node->description.instanceId), kHandleRegistryKey);
  return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS keyValueInformationClass,
                         PVOID keyValueInformation, ULONG length, PULONG resultLength) {
  auto* instanceId = static_cast<std::wstring*>(LookupKernelHandle(key, kHandleRegistryKey));
  if (instanceId == nullptr) return STATUS_INVALID_HANDLE;
  if (keyValueInformationClass != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
  // Length is in bytes, so it is divided by sizeof(WCHAR) to get a character count.
  std::wstring name(valueName->Buffer, valueName->Length / sizeof(WCHAR));
  ULONG value = 0;
  {
    std::lock_guard<std::mutex> guard(Pnp().data);
    auto node = FindNodeLocked(*instanceId);
    if (node == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    auto it = node->driverKey.find(name);
    if (it == node->driverKey.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    value = it->second;
  }
  // Uses the standard KEY_VALUE_PARTIAL_INFORMATION layout with Data at offset 12, so needed is
  // 16. Length 8 gives STATUS_BUFFER_TOO_SMALL; 12 fills the header and returns
  // STATUS_BUFFER_OVERFLOW; 16 succeeds. *resultLength is 16 in each case.
  constexpr ULONG kHeader = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  const ULONG needed = kHeader + sizeof(ULONG);
  if (resultLength != nullptr) *resultLength = needed;
  if (length < kHeader) return STATUS_BUFFER_TOO_SMALL;
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(keyValueInformation);
  info->TitleIndex = 0;
  info->Type = REG_DWORD;
  info->DataLength = sizeof(ULONG);
  if (length < needed) return STATUS_BUFFER_OVERFLOW;
  std::memcpy(info->Data, &value, sizeof value);
  return STATUS_SUCCESS;
}

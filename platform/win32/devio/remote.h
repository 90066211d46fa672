// Device files of the camera service: the same I/O manager interface as an
// in-process device file, carried over the service's socket. Used by
// CreateFileW when the kernel route is the service.
#pragma once

#include <memory>
#include <string>

#include <vector>

#include "ntkernel/iomanager.h"
#include "win32/devio/devio.h"

namespace win32::devio {

// Opens `path` in the service (connecting, or starting it, first). The
// result is the service's status for the open, or STATUS_NO_SUCH_DEVICE when
// no service can be reached (LastServiceError() says why).
NTSTATUS OpenRemoteDevice(const std::wstring& path, ULONG access, bool overlapped,
                          std::shared_ptr<ntkernel::io::OpenFile>* file);

// The devices of a class in the service (empty when it cannot be reached).
std::vector<DeviceInterface> ListRemoteDevices(const std::wstring& deviceClass);

// Why the service could not be reached the last time ("" when it could).
std::string LastServiceError();

}  // namespace win32::devio

// A check of a shared library file before it is loaded. The dynamic loader
// maps a library's segments as the file's headers describe them; a file cut
// short (an interrupted copy or install) then faults with SIGBUS when the
// loader touches the missing part, killing the process instead of failing
// the load. The check reads the headers and refuses such files.
#pragma once

#include <string>

namespace com::detail {

// True when `path` is a shared object for this machine whose loadable
// segments all lie inside the file; otherwise false with the reason.
bool CheckSharedLibrary(const std::string& path, std::string* why);

}  // namespace com::detail

// The bytes of a resource of the program (kept apart so that files which
// include the COM layer need not include the resource header).
#pragma once

#include <cstddef>
#include <span>

#include "win32/types.h"

// The bytes of the "PNG" resource `id`; empty when there is none.
std::span<const std::byte> PngResourceBytes(UINT id);

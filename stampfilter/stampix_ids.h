// The class of the time-stamp filter, for programs that create it by id.
#pragma once

#include "win32/guid.h"

// {8BFB6EE1-3B7E-4181-8F0E-715358CAC19B}
inline constexpr CLSID CLSID_Stampix = {0x8BFB6EE1, 0x3B7E, 0x4181, {0x8F, 0x0E, 0x71, 0x53, 0x58, 0xCA, 0xC1, 0x9B}};

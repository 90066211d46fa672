// The base types of the Win32 layer; they live in the base part that the
// kernel model shares.
#pragma once

#include "base/types.h"

// Interlocked operations; they live in the base part that the kernel model
// shares.
#pragma once

#include "base/interlocked.h"

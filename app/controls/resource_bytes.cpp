/*
 * Fetches the bytes of a PNG resource by id from the program's resources.
 */
#include "controls/resource_bytes.h"

#include "ui/resources.h"

std::span<const std::byte> PngResourceBytes(UINT id) { return ui::FindResourceBytes(RT_PNG, id); }

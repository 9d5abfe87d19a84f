// The ESRI ASCII grid writer with what a plain heightfield writer has no place for: the
// georeference.
#pragma once

#include <cstdint>

#include "common/georeference.h"

namespace lt::asc {

// write_asc, with the grid's corner and cell size taken from a north-up georeference (null,
// empty, rotated or south-up: the corner (0, 0) and cells 1 wide). Its coordinate system, if
// any, is not written: the grid has no place for it.
[[nodiscard]] int write(const float* values, std::uint32_t width, std::uint32_t height,
                        const char* name, const Georeference* georeference);

}  // namespace lt::asc

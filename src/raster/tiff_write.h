// The TIFF writer with what a plain heightfield writer has no place for: the georeference.
#pragma once

#include <cstdint>

#include "common/georeference.h"

namespace lt::tiff {

// write_tiff, with the GeoTIFF tags of georeference (null or empty: none) written unchanged.
[[nodiscard]] int write(const float* values, std::uint32_t width, std::uint32_t height,
                        const char* name, const Georeference* georeference);

}  // namespace lt::tiff

// Fuzz target for the PNG reader with --rgb-elevation (terrarium), on an input open over the
// fuzzer's bytes: the colour images that the read_png target sees refused are decoded here.

#include "common/input_file.h"
#include "harness.h"
#include "raster/raster.h"
#include "raster/read_request.h"

// The PNG reader's entry of the format table (src/raster/png.cpp).
int read_png_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest& request);

void lt::fuzz::fuzz_read(const std::uint8_t* data, std::size_t size) {
    lt::InputFile in;
    if (!in.open_memory(data, size)) return;
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    lt::ReadRequest request;
    request.rgb_elevation = lt::RgbElevation::kTerrarium;
    static_cast<void>(read_png_from(values, width, height, "fuzz-input", in, request));
}

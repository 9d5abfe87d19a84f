// Fuzz target for the OpenEXR reader, as read_format_fuzzer.cpp makes the others, with the input
// capped: OpenEXR decodes a chunk of every codec (PIZ's wavelets, DWA's DCT) slowly, and the
// header, the offset table and a few chunks fit well within the cap.

#include "common/input_file.h"
#include "harness.h"
#include "raster/raster.h"

namespace {
constexpr std::size_t kMostInput = std::size_t{1} << 16;
}

void lt::fuzz::fuzz_read(const std::uint8_t* data, std::size_t size) {
    if (size > kMostInput) return;
    lt::InputFile in;
    if (!in.open_memory(data, size)) return;
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static_cast<void>(read_exr_from(values, width, height, "fuzz-input", in));
}

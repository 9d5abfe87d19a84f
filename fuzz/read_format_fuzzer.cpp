// Fuzz target for one reader of the format table, on an input open over the fuzzer's bytes: the
// build names the target in LUMITINT_FUZZ_READER, read_<format> for read_<format>_from. The
// read_pgm target reaches every reader the content check chooses, since read_pgm_from hands a
// file that is no PGM file on to it.

#include "common/input_file.h"
#include "harness.h"
#include "raster/raster.h"

#ifndef LUMITINT_FUZZ_READER
#error "LUMITINT_FUZZ_READER names the reader of the target"
#endif

#define LT_FUZZ_FROM2(reader) reader##_from
#define LT_FUZZ_FROM(reader) LT_FUZZ_FROM2(reader)

void lt::fuzz::fuzz_read(const std::uint8_t* data, std::size_t size) {
    lt::InputFile in;
    if (!in.open_memory(data, size)) return;
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static_cast<void>(LT_FUZZ_FROM(LUMITINT_FUZZ_READER)(values, width, height, "fuzz-input", in));
}

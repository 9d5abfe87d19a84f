// Fuzz target for one reader of the format table, on an input open over the fuzzer's bytes: the
// build names the target in LUMITINT_FUZZ_READER, read_<format> for read_<format>_from. The
// read_pgm target reaches every reader the content check chooses, since read_pgm_from hands a
// file that is no PGM file on to it.

#include "common/input_file.h"
#include "harness.h"
#include "raster/matio_process.h"
#include "raster/raster.h"

#ifndef LUMITINT_FUZZ_READER
#error "LUMITINT_FUZZ_READER names the reader of the target"
#endif

#define LT_FUZZ_FROM2(reader) reader##_from
#define LT_FUZZ_FROM(reader) LT_FUZZ_FROM2(reader)

void lt::fuzz::fuzz_read(const std::uint8_t* data, std::size_t size) {
#ifdef LUMITINT_FUZZ_SKIP_MATLAB73
    // matio in this process, where the sanitizers see its faults as this target's; 7.3 files,
    // version 0x0200 at bytes 124-125 in either byte order, are left out: see fuzz/CMakeLists.txt.
    lt::set_matio_in_process(true);
    if (size >= 128 &&
        ((data[124] == 0x00 && data[125] == 0x02) || (data[124] == 0x02 && data[125] == 0x00))) {
        return;
    }
#endif
    lt::InputFile in;
    if (!in.open_memory(data, size)) return;
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    static_cast<void>(LT_FUZZ_FROM(LUMITINT_FUZZ_READER)(values, width, height, "fuzz-input", in));
}

/*
 * Fills the table behind the 16-bit look-up, and ends the process over a raster that its format
 * cannot hold.
 */
#include "raster/samples.h"

#include <cinttypes>
#include <cstdio>

#include "common/process.h"

namespace lt {

const float* sample16_values() noexcept {
    // Built by the first call and kept until exit; the language makes threads that arrive during
    // the build wait for it.
    static const struct Table {
        float value[65536];
        Table() {
            for (unsigned s = 0; s < 65536; ++s) {
                value[s] = static_cast<float>(static_cast<double>(s) / 65535.0);
            }
        }
    } table;
    return table.value;
}

void check_fits(bool fits, std::uint32_t width, std::uint32_t height, const char* name) {
    if (fits) return;
    std::fprintf(stderr, "Error: %s cannot hold a %" PRIu32 " x %" PRIu32 " raster.\n", name, width,
                 height);
    end_process(1);
}

}  // namespace lt

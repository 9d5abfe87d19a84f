#include "raster/samples.h"

namespace lt {

const float* sample16_values() noexcept {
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

}  // namespace lt

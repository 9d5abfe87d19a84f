// Fuzz target: read_tga_rgb, the true-colour Targa reader of the colour module.

#include "colour/colour.h"
#include "harness.h"

void lt::fuzz::fuzz_read(const std::uint8_t* data, std::size_t size) {
    RgbImage image{nullptr, nullptr, nullptr, 0, 0};
    if (read_tga_rgb(image, input_file(data, size)) == 0) {
        // The planes are the caller's; adopting them frees them.
        static_cast<void>(adopt_rgb_planes(image));
    }
}

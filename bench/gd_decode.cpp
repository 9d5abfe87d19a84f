// The floor for GIF and POT input: libgd decoding the given GIF files, one after another, and
// nothing else. Each image is decoded with gdImageCreateFromGif and destroyed.
//
// Usage: gd_decode FILE...

#include <gd.h>

#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::FILE* f = std::fopen(argv[i], "rb");
        if (f == nullptr) {
            std::perror(argv[i]);
            return 1;
        }
        gdImagePtr im = gdImageCreateFromGif(f);
        std::fclose(f);
        if (im == nullptr) {
            std::fprintf(stderr, "gd_decode: %s is no GIF gd can decode\n", argv[i]);
            return 1;
        }
        gdImageDestroy(im);
    }
    return 0;
}

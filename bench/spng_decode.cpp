// The floor for PNG input: libspng decoding the given PNG files, one after another, to their
// raw samples (as the PNG reader asks for them), and nothing else.
//
// Usage: spng_decode FILE...

#include <spng.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::FILE* f = std::fopen(argv[i], "rb");
        if (f == nullptr) {
            std::perror(argv[i]);
            return 1;
        }
        spng_ctx* ctx = spng_ctx_new(0);
        std::size_t size = 0;
        void* image = nullptr;
        int error = ctx == nullptr ? SPNG_EMEM : spng_set_png_file(ctx, f);
        if (error == 0) error = spng_decoded_image_size(ctx, SPNG_FMT_RAW, &size);
        if (error == 0) {
            image = std::malloc(size);
            error =
                image == nullptr ? SPNG_EMEM : spng_decode_image(ctx, image, size, SPNG_FMT_RAW, 0);
        }
        std::free(image);
        spng_ctx_free(ctx);
        std::fclose(f);
        if (error != 0) {
            std::fprintf(stderr, "spng_decode: %s: %s\n", argv[i], spng_strerror(error));
            return 1;
        }
    }
    return 0;
}

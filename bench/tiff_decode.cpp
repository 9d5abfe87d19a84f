// The floor for TIFF input: libtiff decoding every strip or tile of the given TIFF files, one
// after another, on one thread, to the samples the TIFF reader asks for, and nothing else.
//
// Usage: tiff_decode FILE...

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        TIFF* tif = TIFFOpen(argv[i], "r");
        if (tif == nullptr) {
            std::fprintf(stderr, "tiff_decode: cannot open %s\n", argv[i]);
            return 1;
        }
        const bool tiled = TIFFIsTiled(tif) != 0;
        const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
        const std::uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        void* piece = size > 0 ? std::malloc(static_cast<std::size_t>(size)) : nullptr;
        bool ok = piece != nullptr;
        for (std::uint32_t k = 0; ok && k < count; ++k) {
            ok = (tiled ? TIFFReadEncodedTile(tif, k, piece, size)
                        : TIFFReadEncodedStrip(tif, k, piece, size)) >= 0;
        }
        std::free(piece);
        TIFFClose(tif);
        if (!ok) {
            std::fprintf(stderr, "tiff_decode: cannot decode %s\n", argv[i]);
            return 1;
        }
    }
    return 0;
}

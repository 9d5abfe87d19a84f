// GIF and POT heightfield files, decoded and encoded by libgd as palette images.
//
// GIF: one palette image of W x H pixels. The colour index (0 to 255) of the pixel at column x,
// row y (row 0 at the top) is the sample of element x + y * W; it reads as index / 255. The
// palette's colours are never looked at: a GIF whose palette is no gray ramp reads as its
// indices, not as its shades. A value v is written as the index trunc(v * 255) mod 256.
//
// POT: 16-bit heights in a GIF of double width. For a raster of W x H the image is 2W x H; the
// pixel at column x holds the high byte of the sample of element x + y * W, the pixel at column
// W + x its low byte. High byte h and low byte l read as (h * 256 + l) / 65536; a value v is
// written as n = trunc(v * 65535), high byte (n div 256) mod 256, low byte n mod 256, division
// truncating toward zero. The reader divides by 65536 and the writer multiplies by 65535, so
// 1.0 is written as 65535 and comes back as 65535 / 65536. An image of odd width is no POT file.
//
// Both writers give the image the same 256-entry palette, entry i being (max(i - 2, 0), i,
// max(i - 3, 0)): a ramp from black to nearly white with a faint green cast, every entry
// distinct. Nothing else in a file is checked beyond what gd checks: a GIF of any palette, a
// POT file whose halves hold anything, a GIF of even width read as POT are all read.
//
// Damaged input: a file that is no GIF, that has no image, or whose image descriptor gives a
// width or height of 0, an image outside its logical screen or more than INT_MAX pixels, gives
// no image in libgd 2.3.3 and is refused. A file cut off anywhere before the end of its first
// image's data is refused by the readers themselves, before gd sees it: gd would decode it from
// the pixels it got and leave the rest at index 0 without a word. Only the image descriptor
// sizes gd's image, never the logical screen, so a screen that claims 65535 x 65535 costs
// nothing. The file is read into memory whole and gd decodes it from there; the readers take
// it from an input that is open already, so a pipe or a FIFO reads as a file does.
//
// libgd reports its own refusals as warnings on standard error; every routine here silences
// them while it runs, so that the messages of this file are the only ones printed. The decode
// is apart from the messages (gif_pot.h), so that several files can be decoded at once on
// other threads and their messages still printed in the caller's order.

#include "raster/gif_pot.h"

#include <gd.h>
#include <gd_errors.h>

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "common/bytes.h"
#include "common/checked.h"
#include "common/input_file.h"
#include "common/obtain_plane.h"
#include "common/output_file.h"
#include "common/process.h"
#include "raster/ahead.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/samples.h"

namespace {

struct ImageDeleter {
    void operator()(gdImagePtr im) const noexcept { gdImageDestroy(im); }
};
using Image = std::unique_ptr<gdImage, ImageDeleter>;

struct GdDeleter {
    void operator()(void* p) const noexcept { gdFree(p); }
};

// GIF stores its dimensions in 16-bit fields.
constexpr std::uint32_t kMaxGifDimension = 65535;

void ignore_gd_message(int, const char*, va_list) {}

// Silences gd's warnings for the lifetime of one routine, then restores gd's default. gd keeps
// one handler for the whole process, so routines that run at once on several threads share
// the silence: the first to start sets the handler, the last to finish restores the default,
// and nobody changes it while another routine is inside gd.
std::mutex quiet_mutex;
unsigned quiet_users = 0;  // guarded by quiet_mutex

class QuietGd {
  public:
    QuietGd() {
        const std::lock_guard<std::mutex> lock(quiet_mutex);
        if (quiet_users++ == 0) gdSetErrorMethod(ignore_gd_message);
    }
    ~QuietGd() {
        const std::lock_guard<std::mutex> lock(quiet_mutex);
        if (--quiet_users == 0) gdClearErrorMethod();
    }
    QuietGd(const QuietGd&) = delete;
    QuietGd& operator=(const QuietGd&) = delete;
};

// The whole of the open input in one plane, its length in *size (only its first 64 KiB when it
// does not begin with "GIF"); null when its bytes cannot be held, or when it is longer than the
// INT_MAX bytes gd can decode from memory.
lt::Plane<std::uint8_t> slurp(lt::InputFile& in, std::size_t* size) {
    *size = 0;
    std::size_t capacity = 1 << 16;
    lt::Plane<std::uint8_t> data = lt::allocate_plane<std::uint8_t>(capacity);
    while (data) {
        *size += in.read(data.get() + *size, capacity - *size);
        if (*size < capacity) return data;
        // What does not begin as a GIF file does gd refuse from its first bytes: the rest of a
        // long file (or of an endless one, /dev/zero named .pot) is not worth holding.
        if (std::memcmp(data.get(), "GIF", 3) != 0) return data;
        if (capacity > INT_MAX) return nullptr;
        if (!lt::reallocate_plane(data, capacity * 2)) return nullptr;  // data frees its block
        capacity *= 2;
    }
    return data;
}

// Skips a chain of data sub-blocks (a length byte, that many bytes, until a length of 0) from
// *pos, adding the data bytes to *total when given; false when the file ends first.
bool skip_sub_blocks(const std::uint8_t* p, std::size_t n, std::size_t* pos,
                     std::uint64_t* total = nullptr) {
    for (;;) {
        if (*pos >= n) return false;
        const std::size_t length = p[*pos];
        *pos += 1 + length;
        if (length == 0) return *pos <= n;
        if (total != nullptr) *total += length;
    }
}

// The most pixels that data_bytes of LZW data can give: every code is at least
// code_size + 1 bits wide, and one code stands for at most as many pixels as the 4096 entries
// of the string table can chain together. A generous bound, but one that a file of a few bytes
// whose image descriptor claims millions of pixels cannot meet.
std::uint64_t most_pixels(std::uint64_t data_bytes, unsigned code_size) {
    return data_bytes * 8 / (code_size + 1) * 8192;
}

// False when a GIF file ends before the data of its first image is complete: gd would decode
// such a cut-off file from the pixels it got and leave the rest at index 0 without a word. The
// walk follows the file's blocks: the 13-byte header and logical screen descriptor, the global
// colour table, then extensions (0x21, a label, sub-blocks) until the image descriptor (0x2C,
// 9 bytes), its local colour table, the LZW code size byte and the image data sub-blocks; a
// byte between blocks that starts none is skipped, as gd skips it. An image with far more
// pixels than its data could encode counts as incomplete too. A file that is no GIF, or
// whose trailer comes before any image, is left for gd to refuse. *pixels gets the
// width * height of the first image descriptor, the size of the image gd will make (0 when
// there is none).
bool first_image_complete(const std::uint8_t* p, std::size_t n, std::uint64_t* pixels) {
    *pixels = 0;
    if (n < 6 || p[0] != 'G' || p[1] != 'I' || p[2] != 'F') return true;
    if (n < 13) return false;
    std::size_t pos = 13;
    if (p[10] & 0x80) pos += std::size_t{3} << ((p[10] & 7) + 1);
    for (;;) {
        if (pos >= n) return false;
        const std::uint8_t block = p[pos];
        if (block == 0x21) {
            pos += 2;
            if (!skip_sub_blocks(p, n, &pos)) return false;
        } else if (block == 0x2C) {
            if (n - pos < 10) return false;
            const std::uint8_t flags = p[pos + 9];
            *pixels = std::uint64_t{lt::load_u16le(p + pos + 5)} * lt::load_u16le(p + pos + 7);
            pos += 10;
            if (flags & 0x80) pos += std::size_t{3} << ((flags & 7) + 1);
            if (pos >= n) return false;
            const unsigned code_size = p[pos++];  // the LZW minimum code size
            std::uint64_t data_bytes = 0;
            if (!skip_sub_blocks(p, n, &pos, &data_bytes)) return false;
            // An image its data cannot fill is as incomplete as a cut-off one.
            return *pixels <= most_pixels(data_bytes, code_size);
        } else if (block == ';') {
            return true;  // a trailer before any image: gd's to refuse
        } else {
            ++pos;  // gd skips a byte that starts no block, and so does this walk
        }
    }
}

// Decodes the open input into *image; false when it gives none. A file cut off before the end
// of its first image's data gives no image, as does anything gd cannot decode.
bool decode(lt::InputFile& in, Image* image) {
    std::size_t size = 0;
    const lt::Plane<std::uint8_t> data = slurp(in, &size);
    std::uint64_t pixels = 0;
    if (!data || !first_image_complete(data.get(), size, &pixels)) return false;
    // gd makes its image, one byte per pixel, as the image descriptor says. In the fuzz and
    // sanitizer builds an image above the allocation cap is refused here as gd's own failed
    // allocation would be: ten bytes of descriptor can ask for 4 GiB of rows, which those
    // builds' allocator clears and counts in full. The normal build has no cap.
    if (pixels > lt::kAllocationLimit) return false;
    image->reset(gdImageCreateFromGifPtr(static_cast<int>(size), data.get()));
    // gd decodes every GIF into a palette image; a true-colour one would carry no indices.
    if (*image && gdImageTrueColor(image->get())) image->reset();
    return *image != nullptr;
}

// The readers' allocation message for the values of a width x height raster, and the end of
// the process. gd's dimensions fit in 16 bits, so the 64-bit count cannot wrap.
[[noreturn]] void refuse_allocation(std::uint32_t width, std::uint32_t height) {
    std::fprintf(stderr, "Could not allocate %lu bytes for image.\n",
                 static_cast<unsigned long>(lt::shown_plane_bytes(width, height, sizeof(float))));
    lt::end_process(1);
}

// A gd palette image of gd_width x height with the writers' palette, or the end of the process.
Image create_image(std::uint32_t gd_width, std::uint32_t height) {
    Image im(gdImageCreate(static_cast<int>(gd_width), static_cast<int>(height)));
    if (!im) {
        // gd also refuses images of more than INT_MAX pixels here.
        std::fprintf(stderr, "Could not allocate %lu bytes for image.\n",
                     static_cast<unsigned long>(static_cast<std::uint64_t>(gd_width) * height));
        lt::end_process(1);
    }
    for (int i = 0; i < 256; ++i) {
        gdImageColorAllocate(im.get(), i < 2 ? 0 : i - 2, i, i < 3 ? 0 : i - 3);
    }
    return im;
}

// True when some byte of the n at p is not 0. The readers skip rows of index 0, whose values
// are already 0 in the zeroed block: a damaged file whose image descriptor claims thousands of
// rows it holds no data for then leaves both gd's rows and the value block untouched.
bool any_nonzero(const unsigned char* p, std::size_t n) {
    unsigned char seen = 0;
    for (std::size_t i = 0; i < n; ++i) seen = static_cast<unsigned char>(seen | p[i]);
    return seen != 0;
}

// Encodes the image as GIF and writes it to the named file.
void save(Image im, const char* name) {
    int size = 0;
    std::unique_ptr<void, GdDeleter> gif(gdImageGifPtr(im.get(), &size));
    im.reset();
    // A complete GIF ends with its trailer byte; anything else is an encoding that gd cut short.
    const auto* bytes = static_cast<const std::uint8_t*>(gif.get());
    if (!gif || size < 1 || bytes[size - 1] != ';') {
        std::fprintf(stderr, "Could not encode GIF file %s.\n", name);
        lt::end_process(1);
    }
    lt::OutputFile out;
    out.open_or_end(name, static_cast<std::uint64_t>(size));
    if (!out.write(bytes, static_cast<std::size_t>(size)) || !out.commit()) out.fail(name);
}

}  // namespace

int read_gif(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    lt::InputFile in;
    if (!in.open(name)) {
        std::fprintf(stderr, "Could not open %s.\n", name);
        lt::end_process(1);
    }
    return read_gif_from(values, width, height, name, in);
}

int read_gif_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in) {
    lt::gif_pot::Decoded d = lt::gif_pot::decode_gif(in);
    return lt::gif_pot::finish_gif(d, values, width, height, name);
}

// The table's entry point: a GIF is always read whole.
int read_gif_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest&) {
    return read_gif_from(values, width, height, name, in);
}

void open_pot(lt::InputFile& in, const char* name) {
    if (!in.open(name)) {
        std::fprintf(stderr, "Trouble opening POT file %s\n", name);
        lt::end_process(1);
    }
}

int read_pot(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
             const char* name) {
    lt::InputFile in;
    open_pot(in, name);
    return read_pot_from(values, width, height, name, in);
}

int read_pot_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in) {
    lt::gif_pot::Decoded d = lt::gif_pot::decode_pot(in);
    return lt::gif_pot::finish_pot(d, values, width, height, name);
}

// The table's entry point: a POT file is always read whole.
int read_pot_from(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                  const char* name, lt::InputFile& in, lt::ReadRequest&) {
    return read_pot_from(values, width, height, name, in);
}

// Decoded ahead: gd's decode on any thread, the indices made values on all of them, then the
// finish with the reader's messages.
namespace {

using lt::gif_pot::Decoded;

template <Decoded (*kDecode)(lt::InputFile&, bool)>
void* ahead_decode(lt::InputFile& in) {
    auto* d = new (std::nothrow) Decoded;
    if (d != nullptr) *d = kDecode(in, false);
    return d;
}

std::uint32_t ahead_rows(const void* decode) noexcept {
    const auto* d = static_cast<const Decoded*>(decode);
    return d->indices ? d->height : 0;
}

void ahead_make_rows(void* decode, std::uint32_t begin, std::uint32_t end) {
    lt::gif_pot::convert_rows(*static_cast<const Decoded*>(decode), begin, end);
}

void ahead_rows_made(void* decode) noexcept {
    static_cast<Decoded*>(decode)->indices.reset();
}

void ahead_drop(void* decode) noexcept {
    delete static_cast<Decoded*>(decode);
}

template <int (*kFinish)(Decoded&, HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char*)>
int ahead_finish(void* decode, HeightfieldValues& values, std::uint32_t& width,
                 std::uint32_t& height, const char* name) {
    std::unique_ptr<Decoded> d(static_cast<Decoded*>(decode));
    return kFinish(*d, values, width, height, name);
}

}  // namespace

namespace lt {
extern const AheadDecoder gif_ahead = {.decode = ahead_decode<gif_pot::decode_gif>,
                                       .rows = ahead_rows,
                                       .make_rows = ahead_make_rows,
                                       .rows_made = ahead_rows_made,
                                       .finish = ahead_finish<gif_pot::finish_gif>,
                                       .drop = ahead_drop};
extern const AheadDecoder pot_ahead = {.decode = ahead_decode<gif_pot::decode_pot>,
                                       .rows = ahead_rows,
                                       .make_rows = ahead_make_rows,
                                       .rows_made = ahead_rows_made,
                                       .finish = ahead_finish<gif_pot::finish_pot>,
                                       .drop = ahead_drop};
}  // namespace lt

namespace lt::gif_pot {

void ImageRelease::operator()(gdImageStruct* im) const noexcept {
    gdImageDestroy(im);
}

void convert_rows(const Decoded& d, std::uint32_t begin, std::uint32_t end) {
    const gdImagePtr im = d.indices.get();
    float* const out = d.values.get();
    if (!d.pot) {
        const std::uint32_t w = d.gd_width;
        for (std::uint32_t y = begin; y < end; ++y) {
            const unsigned char* row = im->pixels[y];
            if (!any_nonzero(row, w)) continue;
            float* dst = out + static_cast<std::size_t>(y) * w;
            // The quotient of two floats is the float nearest index / 255.
            for (std::uint32_t x = 0; x < w; ++x) dst[x] = static_cast<float>(row[x]) / 255.0f;
        }
        return;
    }
    const std::uint32_t w = d.gd_width / 2;
    for (std::uint32_t y = begin; y < end; ++y) {
        const unsigned char* high = im->pixels[y];
        const unsigned char* low = high + w;
        if (!any_nonzero(high, d.gd_width)) continue;
        float* dst = out + static_cast<std::size_t>(y) * w;
        // A 16-bit integer times a power of two: exact in single precision.
        for (std::uint32_t x = 0; x < w; ++x) {
            dst[x] = static_cast<float>(high[x] * 256 + low[x]) * (1.0f / 65536.0f);
        }
    }
}

namespace {

Decoded decode_as(InputFile& in, bool pot, bool convert) {
    Decoded d;
    d.pot = pot;
    QuietGd quiet;
    Image im;
    if (!decode(in, &im)) return d;
    d.image = true;
    d.gd_width = static_cast<std::uint32_t>(gdImageSX(im.get()));
    d.height = static_cast<std::uint32_t>(gdImageSY(im.get()));
    if (pot && d.gd_width % 2 != 0) return d;
    // Reported by the finish, on the caller's thread.
    d.values = lt::allocate_plane_of<float>(pot ? d.gd_width / 2 : d.gd_width, d.height);
    if (!d.values) return d;
    d.indices.reset(im.release());
    if (convert) {
        convert_rows(d, 0, d.height);
        d.indices.reset();
    }
    return d;
}

}  // namespace

Decoded decode_gif(InputFile& in, bool convert) {
    return decode_as(in, false, convert);
}

Decoded decode_pot(InputFile& in, bool convert) {
    return decode_as(in, true, convert);
}

int finish_gif(Decoded& d, HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
               const char* name) {
    if (!d.image) {
        std::fprintf(stderr, "Could not read GIF file %s.\n", name);
        end_process(1);
    }
    width = d.gd_width;
    height = d.height;
    if (!d.values) refuse_allocation(d.gd_width, d.height);
    values = std::move(d.values);
    return 0;
}

int finish_pot(Decoded& d, HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
               const char* name) {
    if (!d.image) {
        std::fprintf(stderr, "Trouble reading POT file %s\n", name);
        end_process(1);
    }
    const std::uint32_t w = d.gd_width / 2;
    width = w;
    height = d.height;
    if (d.gd_width % 2 != 0) {
        std::printf("Error: file cannot be POT, horizontal dimension is odd.\n");
        end_process(1);
    }
    std::fprintf(
        stderr, "allocating %lu bytes for array\n",
        static_cast<unsigned long>(static_cast<std::uint64_t>(w) * d.height * sizeof(float)));
    if (!d.values) refuse_allocation(w, d.height);
    values = std::move(d.values);
    return 0;
}

}  // namespace lt::gif_pot

int write_gif(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    lt::check_fits(
        width != 0 && height != 0 && width <= kMaxGifDimension && height <= kMaxGifDimension, width,
        height, name);
    QuietGd quiet;
    Image im = create_image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        unsigned char* row = im->pixels[y];
        const float* src = values + static_cast<std::size_t>(y) * width;
        // The low eight bits of the truncated product: a non-negative remainder mod 256.
        for (std::uint32_t x = 0; x < width; ++x) {
            row[x] = static_cast<unsigned char>(lt::truncated_product<std::int32_t>(src[x], 255.0));
        }
    }
    save(std::move(im), name);
    return 0;
}

int write_pot(const float* values, std::uint32_t width, std::uint32_t height, const char* name) {
    lt::check_fits(
        width != 0 && height != 0 && width <= kMaxGifDimension / 2 && height <= kMaxGifDimension,
        width, height, name);
    QuietGd quiet;
    Image im = create_image(2 * width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        unsigned char* high = im->pixels[y];
        unsigned char* low = high + width;
        const float* src = values + static_cast<std::size_t>(y) * width;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::int32_t n = lt::truncated_product<std::int32_t>(src[x], 65535.0);
            // Integer division truncates toward zero, as the high byte wants for negative n.
            high[x] = static_cast<unsigned char>(n / 256);
            low[x] = static_cast<unsigned char>(n);
        }
    }
    save(std::move(im), name);
    return 0;
}

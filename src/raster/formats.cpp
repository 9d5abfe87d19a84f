// The format table, built from formats.def, and everything that goes by it: the file type of a
// name's ending, the content check, and reading and writing by file type.
//
// Reading by name: a type read by its ending alone (POT, TGA) is opened by its row's opener and
// read by its own reader; every other type, and every code that is no type, is opened as
// read_pgm opens a file and handed to the content check, as read_pgm would hand it. The content
// check looks at the first bytes of the open file without taking them: a file that begins with
// a row's magic goes to that row's reader, any other to the reader of the row that takes the
// rest (the Matlab reader, which judges a file by its header); a file of fewer than two bytes,
// the shortest magic, can be told by none and ends the process. So for every name but those
// read by their ending, the content and not the name decides how a file is read.
//
// Reading with a request (raster/read_request.h) takes the same route, the request handed to
// the reader chosen; the capabilities a row names (a streamed source or sink, a decode ahead)
// are found here by type, and a type without one is read or written whole. Writing by name
// takes the row's requested writer when the caller's write request asks anything of it, else
// its pooled writer when there is a pool, else its writer: no format is told apart here but
// by its row.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "common/input_file.h"
#include "common/output_file.h"
#include "common/process.h"
#include "common/threads.h"
#include "raster/ahead.h"
#include "raster/raster.h"
#include "raster/read_request.h"
#include "raster/rows_internal.h"

using ReadFrom = int(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char*,
                     lt::InputFile&, lt::ReadRequest&);
using Open = void(lt::InputFile&, const char*);
using Write = int(const float*, std::uint32_t, std::uint32_t, const char*);
using WriteOn = int(const float*, std::uint32_t, std::uint32_t, const char*, lt::ThreadPool&);
using WriteRequested = int(const float*, std::uint32_t, std::uint32_t, const char*,
                           const lt::WriteRequest&);
using Source = const lt::StreamedSource;
using Sink = const lt::StreamedSink;
using Ahead = const lt::AheadDecoder;

// What the rows name is declared here from the rows, so that a format needs no header of its
// own: LT_DECLARE(Type, name) declares name as a Type, and nothing for a column left nullptr
// (the functions in the global namespace, the capabilities in lt). LT_NONE(x) is 1 for the
// token nullptr, whose LT_PROBE_ macro adds an argument, else 0.
#define LT_CAT2(a, b) a##b
#define LT_CAT(a, b) LT_CAT2(a, b)
#define LT_PROBE_nullptr ~, 1
#define LT_SECOND2(a, b, ...) b
#define LT_SECOND(...) LT_SECOND2(__VA_ARGS__)
#define LT_NONE(x) LT_SECOND(LT_CAT(LT_PROBE_, x), 0, ~)
#define LT_DECLARE_0(Type, name) extern Type name;
#define LT_DECLARE_1(Type, name)
#define LT_DECLARE(Type, name) LT_CAT(LT_DECLARE_, LT_NONE(name))(Type, name)
#define LT_DECLARE_LT_0(Type, name) \
    namespace lt {                  \
    extern Type name;               \
    }
#define LT_DECLARE_LT_1(Type, name)
#define LT_DECLARE_LT(Type, name) LT_CAT(LT_DECLARE_LT_, LT_NONE(name))(Type, name)
// The columns a row may leave out, pooled and requested, are nullptr when it does.
#define LT_FIRST(x, ...) x
#define LT_POOLED(...) LT_FIRST(__VA_ARGS__ __VA_OPT__(, ) nullptr)
#define LT_REQUESTED(...) LT_SECOND(__VA_ARGS__ __VA_OPT__(, ) nullptr, nullptr)
#define LT_FORMAT(type, endings, magics, other, from, open, write, progress, source, sink, ahead, \
                  ...)                                                                            \
    LT_DECLARE(ReadFrom, from)                                                                    \
    LT_DECLARE(Open, open)                                                                        \
    LT_DECLARE(Write, write)                                                                      \
    LT_DECLARE_LT(Source, source)                                                                 \
    LT_DECLARE_LT(Sink, sink)                                                                     \
    LT_DECLARE_LT(Ahead, ahead)                                                                   \
    LT_DECLARE(WriteOn, LT_POOLED(__VA_ARGS__))                                                   \
    LT_DECLARE(WriteRequested, LT_REQUESTED(__VA_ARGS__))
#include "raster/formats.def"
#undef LT_FORMAT
// The address of a capability in lt, or nullptr.
#define LT_ADDRESS_0(name) &lt::name
#define LT_ADDRESS_1(name) nullptr
#define LT_ADDRESS(name) LT_CAT(LT_ADDRESS_, LT_NONE(name))(name)

namespace {

using namespace std::literals;

constexpr std::size_t kMostEndings = 2;
constexpr std::size_t kMostMagics = 4;

// A string_view that may be left out of a row's list: g++ 12 cannot evaluate a table whose
// unlisted std::string_view elements are value-initialised in a constant expression.
struct Bytes {
    const char* data = "";
    std::size_t size = 0;
    constexpr Bytes() = default;
    constexpr Bytes(std::string_view s) : data(s.data()), size(s.size()) {}
    constexpr operator std::string_view() const { return {data, size}; }
};

struct Format {
    int type;
    Bytes endings[kMostEndings];  // empty ones unused
    Bytes magics[kMostMagics];    // empty ones unused
    bool other;
    ReadFrom* from;
    Open* open;
    Write* write;
    const char* progress;
    WriteOn* pooled;
    WriteRequested* requested;
    Source* source;
    Sink* sink;
    Ahead* ahead;
    // Which of the reader, the opener, the writer and the capabilities the row names, known in
    // a constant expression (a function's address is not, to g++ with -fsanitize=undefined).
    bool has_from, has_open, has_write, has_source, has_sink, has_ahead, has_pooled, has_requested;
};

#define LT_STRING2(x) #x
#define LT_STRING(x) LT_STRING2(x)
#define LT_ENDINGS(...) \
    { __VA_ARGS__ }
#define LT_MAGICS(...) \
    { __VA_ARGS__ }
#define LT_FORMAT(type, endings, magics, other, from, open, write, progress, source, sink, ahead, \
                  ...)                                                                            \
    {type,                                                                                        \
     endings,                                                                                     \
     magics,                                                                                      \
     other,                                                                                       \
     from,                                                                                        \
     open,                                                                                        \
     write,                                                                                       \
     progress,                                                                                    \
     LT_POOLED(__VA_ARGS__),                                                                      \
     LT_REQUESTED(__VA_ARGS__),                                                                   \
     LT_ADDRESS(source),                                                                          \
     LT_ADDRESS(sink),                                                                            \
     LT_ADDRESS(ahead),                                                                           \
     std::string_view(#from) != "nullptr",                                                        \
     std::string_view(#open) != "nullptr",                                                        \
     std::string_view(#write) != "nullptr",                                                       \
     std::string_view(#source) != "nullptr",                                                      \
     std::string_view(#sink) != "nullptr",                                                        \
     std::string_view(#ahead) != "nullptr",                                                       \
     std::string_view(LT_STRING(LT_POOLED(__VA_ARGS__))) != "nullptr",                            \
     std::string_view(LT_STRING(LT_REQUESTED(__VA_ARGS__))) != "nullptr"},
constexpr Format kFormats[] = {
#include "raster/formats.def"
};
#undef LT_FORMAT
#undef LT_MAGICS
#undef LT_ENDINGS

// The shortest magic: a file shorter than this is told by none.
constexpr std::size_t kShortestMagic = 2;
constexpr std::size_t longest_magic() {
    std::size_t n = 0;
    for (const Format& f : kFormats) {
        for (std::string_view m : f.magics) n = m.size() > n ? m.size() : n;
    }
    return n;
}
constexpr std::size_t kLongestMagic = longest_magic();
static_assert(kLongestMagic <= lt::InputFile::kBufferSize, "a magic must fit the input buffer");

// What the dispatch relies on, checked once here rather than at every call.
constexpr bool table_is_sound() {
    std::size_t others = 0;
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
        const Format& f = kFormats[i];
        if (f.other) ++others;
        if ((f.other || !std::string_view(f.magics[0]).empty() || f.has_open) && !f.has_from) {
            return false;  // content or a name is sent to a reader the row lacks
        }
        if (f.has_write != (std::string_view(f.progress ? f.progress : "") != "")) return false;
        // A source is started by the row's reader, and a decode ahead is its reader in two
        // parts; a sink writes the row's files as its writer does, after its progress line.
        if ((f.has_source || f.has_ahead) && !f.has_from) return false;
        if ((f.has_sink || f.has_pooled || f.has_requested) && !f.has_write) return false;
        // A row is reached by a name's ending, by its magics, or both.
        if (std::string_view(f.endings[0]).empty() && std::string_view(f.magics[0]).empty()) {
            return false;
        }
        for (std::string_view e : f.endings) {
            if (!e.empty() && e.size() != 4) return false;
        }
        for (std::string_view m : f.magics) {
            if (!m.empty() && m.size() < kShortestMagic) return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (kFormats[j].type == f.type) return false;
            for (std::string_view a : f.endings) {
                for (std::string_view b : kFormats[j].endings) {
                    if (!a.empty() && a == b) return false;
                }
            }
            // A magic that begins another would make the order of the rows matter.
            for (std::string_view a : f.magics) {
                for (std::string_view b : kFormats[j].magics) {
                    if (a.empty() || b.empty()) continue;
                    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
                    if (a.substr(0, n) == b.substr(0, n)) return false;
                }
            }
        }
    }
    return others == 1;
}
static_assert(table_is_sound(), "formats.def: see table_is_sound() for the rules a row breaks");

const Format* format_of_type(int type) {
    for (const Format& f : kFormats) {
        if (f.type == type) return &f;
    }
    return nullptr;
}

// The row whose reader the content check chooses for a file that begins with the n bytes at
// first (n at least kShortestMagic).
const Format& format_of_content(const std::uint8_t* first, std::size_t n) {
    const std::string_view text(reinterpret_cast<const char*>(first), n);
    const Format* other = nullptr;
    for (const Format& f : kFormats) {
        for (std::string_view m : f.magics) {
            if (!m.empty() && text.starts_with(m)) return f;
        }
        if (f.other) other = &f;
    }
    return *other;
}

// The row whose reader read_heightfield ends up in for name, whose file begins with the n bytes
// at first: the row of a type read by its ending alone, else the content check's; null when the
// content check would refuse a file that short.
const Format* format_for(const char* name, const std::uint8_t* first, std::size_t n) {
    int type = PGM;
    (void)file_type_of(name, &type);
    const Format* f = format_of_type(type);
    if (f != nullptr && f->open != nullptr) return f;
    if (n < kShortestMagic) return nullptr;
    return &format_of_content(first, n);
}

}  // namespace

int lt::type_of_name(const char* name) {
    int type = PGM;
    if (!file_type_of(name, &type)) {
        std::fprintf(stderr, "Warning: %s has a missing or unknown file extension\n", name);
    }
    return type;
}

const lt::StreamedSource* lt::streamed_source_of(int type) noexcept {
    const Format* f = format_of_type(type);
    return f != nullptr ? f->source : nullptr;
}

const lt::StreamedSink* lt::streamed_sink_of(int type) noexcept {
    const Format* f = format_of_type(type);
    return f != nullptr ? f->sink : nullptr;
}

bool file_type_of(const char* name, int* type) {
    const std::size_t n = std::strlen(name);
    if (n < 4) return false;
    const std::string_view ending(name + n - 4, 4);
    for (const Format& f : kFormats) {
        for (std::string_view e : f.endings) {
            if (e == ending) {
                *type = f.type;
                return true;
            }
        }
    }
    return false;
}

int read_by_content(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                    const char* name, lt::InputFile& in) {
    lt::ReadRequest request;
    return lt::read_by_content(values, width, height, name, in, request);
}

int lt::read_by_content(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                        const char* name, InputFile& in, ReadRequest& request) {
    const std::size_t n = in.look_ahead(kLongestMagic);
    if (n < kShortestMagic) {
        // The system's text for a failed read, or for errno 0 when the file is merely short.
        errno = in.error();
        std::perror("Could not read file");
        lt::end_process(1);
    }
    return format_of_content(in.data(), n).from(values, width, height, name, in, request);
}

int read_heightfield(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                     const char* name) {
    return read_heightfield_as(values, width, height, name, lt::type_of_name(name));
}

int lt::read_heightfield(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                         const char* name, ReadRequest& request) {
    return lt::read_heightfield_as(values, width, height, name, type_of_name(name), request);
}

int read_heightfield_as(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                        const char* name, int type) {
    lt::ReadRequest request;
    return lt::read_heightfield_as(values, width, height, name, type, request);
}

int lt::read_heightfield_as(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                            const char* name, int type, ReadRequest& request) {
    InputFile in;
    const Format* f = format_of_type(type);
    if (f != nullptr && f->open != nullptr) {
        f->open(in, name);
        return f->from(values, width, height, name, in, request);
    }
    // As read_pgm opens a file, which it hands to the content check.
    in.open_or_end(name);
    return read_by_content(values, width, height, name, in, request);
}

namespace {

// The type of name's ending; an unknown ending ends the process.
int type_to_write(const char* name) {
    int type = PGM;
    if (!file_type_of(name, &type)) {
        lt::report_unknown_ending(name);
        lt::end_process(1);
    }
    return type;
}

// Whether request asks anything of a write: a field that is not its default.
bool asks_anything(const lt::WriteRequest& request) {
    return request.rgb_elevation != lt::RgbElevation::kNone ||
           (request.georeference != nullptr && !request.georeference->empty());
}

// Writes name as the type of its ending (an unknown ending ends the process): through the row's
// requested writer when the request asks anything and the row names one, else through its
// pooled writer when the row names one and there is a pool, else as write_heightfield_as writes
// it.
int write_named(const float* values, std::uint32_t width, std::uint32_t height, const char* name,
                lt::ThreadPool* pool, const lt::WriteRequest& request) {
    const int type = type_to_write(name);
    const Format* f = format_of_type(type);
    if (f != nullptr && f->requested != nullptr && asks_anything(request)) {
        std::fputs(f->progress, stdout);
        return f->requested(values, width, height, name, request);
    }
    if (f != nullptr && f->pooled != nullptr && pool != nullptr) {
        std::fputs(f->progress, stdout);
        return f->pooled(values, width, height, name, *pool);
    }
    return write_heightfield_as(values, width, height, name, type);
}

}  // namespace

int write_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                      const char* name) {
    return write_heightfield_as(values, width, height, name, type_to_write(name));
}

int lt::write_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                          const char* name, ThreadPool& pool) {
    return write_named(values, width, height, name, &pool, WriteRequest{});
}

int lt::write_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                          const char* name, ThreadPool& pool, const WriteRequest& request) {
    return write_named(values, width, height, name, &pool, request);
}

int lt::write_heightfield(const float* values, std::uint32_t width, std::uint32_t height,
                          const char* name, const WriteRequest& request) {
    return write_named(values, width, height, name, nullptr, request);
}

const char* lt::progress_line(int type) {
    const Format* f = format_of_type(type);
    return f != nullptr && f->progress != nullptr ? f->progress : "";
}

int write_heightfield_as(const float* values, std::uint32_t width, std::uint32_t height,
                         const char* name, int type) {
    const Format* f = format_of_type(type);
    if (f == nullptr || f->write == nullptr) return 1;  // nothing can be written as it
    std::fputs(f->progress, stdout);
    return f->write(values, width, height, name);
}

namespace lt {

namespace {

// A file that might be decoded ahead, by its name: not one that is no regular file, nor one
// whose type is read by its ending with a reader that cannot decode ahead.
bool may_decode_ahead(const char* name) {
    struct stat st;
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int type = PGM;
    (void)file_type_of(name, &type);
    const Format* f = format_of_type(type);
    return f == nullptr || f->open == nullptr || f->ahead != nullptr;
}

void decode_one(const char* name, DecodedAhead& ahead) {
    InputFile& in = ahead.in;
    if (!in.open(name)) return;  // read_heightfield opens it and says why it cannot
    const std::size_t n = in.look_ahead(kLongestMagic);
    const Format* f = format_for(name, in.data(), n);
    void* decode = f != nullptr && f->ahead != nullptr ? f->ahead->decode(in) : nullptr;
    if (decode == nullptr) {
        // Not decoded ahead: the content check, the route of every candidate not read by its
        // ending, goes on from the bytes looked at.
        ahead.opened = true;
        return;
    }
    ahead.decoder = f->ahead;
    ahead.decode = decode;
    (void)in.close();  // as the readers by name close a file they decode: unchecked
}

std::uint32_t rows_to_make(const DecodedAhead& ahead) {
    if (ahead.decoder == nullptr || ahead.decoder->rows == nullptr) return 0;
    return ahead.decoder->rows(ahead.decode);
}

}  // namespace

DecodedAhead::~DecodedAhead() {
    if (decoder != nullptr) decoder->drop(decode);
}

void decode_ahead(const char* const* names, std::size_t count, DecodedAhead* ahead,
                  ThreadPool& pool) {
    if (pool.size() < 2) return;
    std::size_t candidates = 0;
    for (std::size_t i = 0; i < count; ++i) {
        ahead[i].candidate = may_decode_ahead(names[i]);
        if (ahead[i].candidate) ++candidates;
    }
    if (candidates >= 2) {
        pool.for_blocks(count, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) {
                if (ahead[i].candidate) decode_one(names[i], ahead[i]);
            }
        });
    }
    for (std::size_t i = 0; i < count; ++i) ahead[i].candidate = false;
    // The rows every decode still has to make values of are made on all threads at once, a
    // block of rows each: the rows of the images one after the other.
    std::uint64_t rows = 0;
    for (std::size_t i = 0; i < count; ++i) rows += rows_to_make(ahead[i]);
    constexpr std::size_t kRows = 32;
    pool.for_blocks(static_cast<std::size_t>(rows), kRows, [&](std::size_t begin, std::size_t end) {
        std::size_t first = 0;  // the index in all rows of decode i's row 0
        for (std::size_t i = 0; i < count && begin < end; ++i) {
            const std::uint32_t n = rows_to_make(ahead[i]);
            if (n == 0) continue;
            const std::size_t last = first + n;
            if (begin < last) {
                const std::size_t stop = end < last ? end : last;
                ahead[i].decoder->make_rows(ahead[i].decode,
                                            static_cast<std::uint32_t>(begin - first),
                                            static_cast<std::uint32_t>(stop - first));
                begin = stop;
            }
            first = last;
        }
    });
    for (std::size_t i = 0; i < count; ++i) {
        if (rows_to_make(ahead[i]) > 0) ahead[i].decoder->rows_made(ahead[i].decode);
    }
}

namespace {

int read_ahead(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
               const char* name, DecodedAhead& ahead, ReadRequest& request) {
    if (ahead.decoder == nullptr && !ahead.opened) {
        return read_heightfield_as(values, width, height, name, type_of_name(name), request);
    }
    (void)type_of_name(name);  // its warning, as read_heightfield prints it
    if (ahead.decoder != nullptr) {
        const AheadDecoder* decoder = ahead.decoder;
        ahead.decoder = nullptr;  // finish frees the decode
        return decoder->finish(ahead.decode, values, width, height, name);
    }
    // The content check, the route of every candidate not read by its ending, goes on from the
    // bytes looked at.
    ahead.opened = false;
    return read_by_content(values, width, height, name, ahead.in, request);
}

}  // namespace

int read_heightfield_ahead(HeightfieldValues& values, std::uint32_t& width, std::uint32_t& height,
                           const char* name, DecodedAhead& ahead) {
    ReadRequest request;
    return read_ahead(values, width, height, name, ahead, request);
}

int open_heightfield_rows_ahead(HeightfieldRows& rows, std::uint32_t& width, std::uint32_t& height,
                                const char* name, DecodedAhead& ahead) {
    if (ahead.decoder == nullptr && !ahead.opened) {
        return open_heightfield_rows(rows, width, height, name);
    }
    rows.name = name;
    ReadRequest request;
    request.rows = &rows;
    request.variable = rows.variable;
    request.georeference = &rows.georeference;
    request.raw_width = rows.raw_width;
    request.raw_height = rows.raw_height;
    const int status = read_ahead(rows.whole, width, height, name, ahead, request);
    rows.width = width;
    rows.height = height;
    return status;
}

}  // namespace lt

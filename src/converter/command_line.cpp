/*
 * Walks argv once from left to right, trying each argument as the end marker, a request to print,
 * an option with a value, a flag, and last an operand. Results go out through the pointers in the
 * caller's tables; texts point into argv and are not copied, so argv must outlive them. The parse
 * prints nothing: its Request goes to answer_request, whose -1 lets the program go on. Option
 * values stay raw text until rgb_elevation_of and take_raster_size judge them.
 */
#include "converter/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/number_scan.h"

namespace lt {

namespace {

// True when text is a whole finite decimal number; *v (when v is not null) then holds it.
bool whole_number(const char* text, double* v) {
    // Empty text has to be refused here: strtod would convert nothing and leave end on the
    // terminator, which the test below would take for a valid 0.
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const double d = std::strtod(text, &end);
    // The finite test also refuses "inf", "nan" and a number too large for a double, such as
    // 1e999.
    if (*end != '\0' || !std::isfinite(d)) return false;
    if (v != nullptr) *v = d;
    return true;
}

}  // namespace

Request parse_command_line(int argc, char** argv, const ValueOption* options,
                           std::size_t option_count, Operands& operands) {
    // With a flag count of 0 the null table is never read.
    return parse_command_line(argc, argv, options, option_count, nullptr, 0, operands);
}

Request parse_command_line(int argc, char** argv, const ValueOption* options,
                           std::size_t option_count, const FlagOption* flags,
                           std::size_t flag_count, Operands& operands) {
    bool options_end = false;
    operands.count = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_end) {
            if (std::strcmp(arg, "--") == 0) {
                options_end = true;
                continue;
            }
            if (std::strcmp(arg, "--help") == 0) return Request::kHelp;
            if (std::strcmp(arg, "--version") == 0) return Request::kVersion;
            bool taken = false;
            for (std::size_t k = 0; k < option_count && !taken; ++k) {
                const ValueOption& o = options[k];
                const bool short_name =
                    o.short_name != nullptr && std::strcmp(arg, o.short_name) == 0;
                const bool long_name = o.long_name != nullptr && std::strcmp(arg, o.long_name) == 0;
                if (short_name || long_name) {
                    // The next argument is taken as the value unexamined, so "-o --help" stores
                    // "--help" and asks for no help.
                    if (i + 1 == argc) return Request::kMissingValue;
                    *o.value = argv[++i];
                    taken = true;
                    continue;
                }
                // For "--size=4x3", n is 6 and the value starts at arg + 7; "--size=" gives an
                // empty value, and "--sizes" does not match.
                const std::size_t n = o.long_name != nullptr ? std::strlen(o.long_name) : 0;
                if (n > 0 && std::strncmp(arg, o.long_name, n) == 0 && arg[n] == '=') {
                    *o.value = arg + n + 1;
                    taken = true;
                }
            }
            for (std::size_t k = 0; k < flag_count && !taken; ++k) {
                const FlagOption& f = flags[k];
                if (std::strcmp(arg, f.name) != 0) continue;
                *f.set = true;
                taken = true;
                // The numbers are optional, so the next argument is only looked at: in "--stretch
                // a.pgm b.pgm" both names remain operands.
                if (f.numbers == nullptr || i + 1 == argc || !whole_number(argv[i + 1], nullptr)) {
                    continue;
                }
                // Once one number is seen all are required: "--stretch 0 b.pgm" stores 0, then
                // ends as kMissingValue.
                for (int n = 0; n < f.count; ++n) {
                    if (i + 1 == argc || !whole_number(argv[i + 1], &f.numbers[n])) {
                        return Request::kMissingValue;
                    }
                    ++i;
                }
            }
            if (taken) continue;
        }
        // Operands beyond most are counted but not stored, so the caller can tell that too many
        // were given.
        if (operands.count < operands.most) operands.list[operands.count] = arg;
        ++operands.count;
    }
    return Request::kRun;
}

int answer_request(Request request, const char* usage, const char* help, const char* more,
                   const char* version) {
    switch (request) {
        case Request::kHelp:
            std::fputs(usage, stdout);
            std::fputs(help, stdout);
            std::fputs(more, stdout);
            return 0;
        case Request::kVersion:
            std::fputs(version, stdout);
            return 0;
        case Request::kMissingValue:
            return refuse_command_line(usage);
        case Request::kRun:
            break;
    }
    return -1;
}

bool rgb_elevation_of(const char* value, RgbElevation& encoding) {
    // Set first, so a refused value leaves kNone too.
    encoding = RgbElevation::kNone;
    if (value == nullptr) return true;
    if (std::strcmp(value, "terrarium") == 0) {
        encoding = RgbElevation::kTerrarium;
    } else if (std::strcmp(value, "mapbox") == 0) {
        encoding = RgbElevation::kMapbox;
    } else {
        std::fprintf(stderr, "Error: --rgb-elevation takes terrarium or mapbox, not \"%s\".\n",
                     value);
        return false;
    }
    return true;
}

int refuse_command_line(const char* usage) {
    std::fputs(usage, stderr);
    return 1;
}

bool take_raster_size(const char* value, std::uint32_t* width, std::uint32_t* height) {
    if (value == nullptr || parse_dimensions(value, width, height)) return true;
    std::fprintf(stderr,
                 "Error: --size takes a width and a height from 1 to 4294967295 as WxH, not "
                 "\"%s\"\n",
                 value);
    return false;
}

}  // namespace lt

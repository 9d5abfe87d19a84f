// The command lines of the programs: options wherever they stand until "--", operands in order.
//
// Both programs take "--help", "--version" and "--" (the end of the options: every later
// argument is an operand), and each may take options with a value, given as "-o NAME",
// "--output NAME" or "--output=NAME", and options without a value ("--stretch"), which may take
// numbers after them. Only those exact tokens are options; every other argument,
// one that begins with '-' too, is an operand. A later value replaces an earlier one. At
// "--help" or "--version" the parse stops, since nothing else is done then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "raster/read_request.h"

namespace lt {

// An option with a value: its short and long spellings ("-o", "--output") and where its value
// goes. A null spelling is not taken.
struct ValueOption {
    const char* short_name;
    const char* long_name;
    const char** value;
};

// An option without a value ("--stretch"): *set becomes true when it is given. With numbers, it
// may be followed by count numbers (whole decimal numbers, as strtod reads them, finite): when
// the argument after it is one, it and the next count - 1 are taken into numbers, and a line
// that then holds fewer numbers is kMissingValue.
struct FlagOption {
    const char* name;
    bool* set;
    double* numbers = nullptr;
    int count = 0;
};

enum class Request {
    kRun,           // the operands are in place
    kHelp,          // --help
    kVersion,       // --version
    kMissingValue,  // an option with a value ends the line without one
};

// The operands, in order: the first most of them in operands, how many there are in count.
struct Operands {
    const char** list;
    int most;
    int count = 0;
};

[[nodiscard]] Request parse_command_line(int argc, char** argv, const ValueOption* options,
                                         std::size_t option_count, Operands& operands);
// The same with options without a value.
[[nodiscard]] Request parse_command_line(int argc, char** argv, const ValueOption* options,
                                         std::size_t option_count, const FlagOption* flags,
                                         std::size_t flag_count, Operands& operands);

// What a program ends with when the parse asked for no run: the help (usage, help, then more, on
// standard output), the version, or the usage refusal; the exit status, or -1 for kRun.
[[nodiscard]] int answer_request(Request request, const char* usage, const char* help,
                                 const char* more, const char* version);

// The encoding --rgb-elevation names: "terrarium" or "mapbox" (null, the option not given: none).
// False for any other value, with a message naming the option on standard error.
[[nodiscard]] bool rgb_elevation_of(const char* value, RgbElevation& encoding);

// The usage on standard error, for a command line the program cannot run; the exit status, 1.
[[nodiscard]] int refuse_command_line(const char* usage);

// The value of --size WxH (or null, when it was not given: *width and *height untouched) as the
// width and height of the headerless rasters read. False, with "Error: --size takes a width and
// a height from 1 to 4294967295 as WxH, not "VALUE"" on standard error, for any other value.
[[nodiscard]] bool take_raster_size(const char* value, std::uint32_t* width, std::uint32_t* height);

}  // namespace lt

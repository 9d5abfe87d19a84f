// Matlab level-4 files built in code for the Matlab tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace lt::test {

// The 20-byte header: type code, rows, columns, imaginary flag, name length.
inline Bytes matlab_header(std::int32_t type, std::uint32_t rows, std::uint32_t columns,
                           std::uint32_t name_length, std::uint32_t imaginary = 0) {
    Bytes b;
    append_u32le(b, static_cast<std::uint32_t>(type));
    append_u32le(b, rows);
    append_u32le(b, columns);
    append_u32le(b, imaginary);
    append_u32le(b, name_length);
    return b;
}

// A whole file named "topo": the elements, given in file order (column after column), as
// singles when the type code's tens digit is 1 and as doubles otherwise.
inline Bytes matlab_file(std::int32_t type, std::uint32_t rows, std::uint32_t columns,
                         const std::vector<double>& elements) {
    Bytes b = matlab_header(type, rows, columns, 5);
    append_text(b, std::string_view("topo", 5));
    const bool single = (type % 100) / 10 == 1;
    for (double e : elements) {
        if (single) {
            append_f32le(b, static_cast<float>(e));
        } else {
            append_f64le(b, e);
        }
    }
    return b;
}

}  // namespace lt::test

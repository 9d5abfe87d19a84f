// MATLAB level-5 files made byte by byte, little-endian, laid out as MATLAB writes them: the
// 128-byte header, then elements, each an 8-byte tag (type, byte count) and data padded to 8
// bytes; a matrix (type 14) holds its flags, dimensions, name and data, or a cell's matrices; a
// compressed element (type 15) holds one matrix as a zlib stream (stored blocks here, of
// png_fixture.h), unpadded.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/png_fixture.h"

namespace lt::test {

// The header's text, padded with blanks to 116 bytes, a subsystem offset of 0, version 0x0100
// and "IM", then the elements.
inline Bytes mat5_file(const Bytes& elements) {
    const std::string text = "MATLAB 5.0 MAT-file, made by hand";
    Bytes b(128, ' ');
    std::copy(text.begin(), text.end(), b.begin());
    std::fill(b.begin() + 116, b.begin() + 124, std::uint8_t{0});
    b[124] = 0x00;
    b[125] = 0x01;
    b[126] = 'I';
    b[127] = 'M';
    b.insert(b.end(), elements.begin(), elements.end());
    return b;
}

// An element of the type and data; its tag says count bytes (the data's own count when
// count is UINT32_MAX).
inline Bytes mat5_element(std::uint32_t type, const Bytes& data, std::uint32_t count = UINT32_MAX) {
    Bytes b;
    append_u32le(b, type);
    append_u32le(b, count != UINT32_MAX ? count : static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    b.resize((b.size() + 7) / 8 * 8, 0);
    return b;
}

// A matrix of the class (1 cell, 6 double, ...), dimensions and name, then the subelements
// given: its data, or a cell's matrices.
inline Bytes mat5_matrix(std::uint32_t matrix_class, const std::vector<std::uint32_t>& dims,
                         const std::string& name, const Bytes& rest) {
    Bytes flags;
    append_u32le(flags, matrix_class);
    append_u32le(flags, 0);
    Bytes sides;
    for (const std::uint32_t d : dims) append_u32le(sides, d);
    Bytes data = mat5_element(6, flags);                               // miUINT32
    const Bytes d = mat5_element(5, sides);                            // miINT32
    const Bytes n = mat5_element(1, Bytes(name.begin(), name.end()));  // miINT8
    data.insert(data.end(), d.begin(), d.end());
    data.insert(data.end(), n.begin(), n.end());
    data.insert(data.end(), rest.begin(), rest.end());
    return mat5_element(14, data);
}

// A double matrix of rows x columns holding the values, column by column.
inline Bytes mat5_doubles(std::uint32_t rows, std::uint32_t columns, const std::string& name,
                          const std::vector<double>& values) {
    Bytes data;
    for (const double v : values) {
        std::uint64_t bits = 0;
        static_assert(sizeof bits == sizeof v);
        std::memcpy(&bits, &v, sizeof v);
        append_u32le(data, static_cast<std::uint32_t>(bits));
        append_u32le(data, static_cast<std::uint32_t>(bits >> 32));
    }
    return mat5_matrix(6, {rows, columns}, name, mat5_element(9, data));  // miDOUBLE
}

// The element compressing the bytes (a matrix).
inline Bytes mat5_compressed(const Bytes& matrix) {
    const Bytes z = zlib_stored(matrix);
    Bytes b;
    append_u32le(b, 15);
    append_u32le(b, static_cast<std::uint32_t>(z.size()));
    b.insert(b.end(), z.begin(), z.end());
    return b;
}

// A compressed cell array of 1 x 2, "c", whose first element, a double matrix of `values`
// zeros, puts the second (the bytes given) that far into the stream.
inline Bytes mat5_cell_after(std::uint32_t values, const Bytes& second) {
    Bytes cells = mat5_doubles(1, values, "", std::vector<double>(values, 0.0));
    cells.insert(cells.end(), second.begin(), second.end());
    return mat5_compressed(mat5_matrix(1, {1, 2}, "c", cells));
}

// A double matrix whose dimensions' tag claims count bytes, of which it holds 8 (1 x 1).
inline Bytes mat5_dims_claiming(std::uint32_t count) {
    Bytes flags;
    append_u32le(flags, 6);
    append_u32le(flags, 0);
    Bytes sides;
    append_u32le(sides, 1);
    append_u32le(sides, 1);
    Bytes data = mat5_element(6, flags);
    const Bytes dims = mat5_element(5, sides, count);
    data.insert(data.end(), dims.begin(), dims.end());
    return mat5_element(14, data);
}

}  // namespace lt::test

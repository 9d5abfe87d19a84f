/*
 * Gives tests scratch folders, whole-file reads and writes that throw on a stream error, and
 * builders that append little-endian bytes to a buffer. The text forms of reading and writing go
 * through the byte forms, so both use binary mode. The wider number builders split their value and
 * pass the low half on first, down to append_u16le, which pushes the single bytes.
 */
#include "support/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lt::test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lumitint-test-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs a writable buffer, and path_ can be taken
    // only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads report failures here instead of throwing out of a destructor.
    std::error_code ec;
    // A test may have taken write permission away from a folder inside.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator yields a folder before it descends into it, so the new mode is in place
        // when the folder is opened.
        if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, std::string_view text) {
    write_file(path, Bytes(text.begin(), text.end()));
}

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

bool file_exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps only the low 16 bits, which lets append_u32le pass its whole value first: 0x12345678
// becomes 78 56 34 12.
void append_u16le(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append_u32le(Bytes& b, std::uint32_t v) {
    append_u16le(b, v);
    append_u16le(b, v >> 16);
}

void append_f32le(Bytes& b, float v) {
    append_u32le(b, std::bit_cast<std::uint32_t>(v));
}

void append_f64le(Bytes& b, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    append_u32le(b, static_cast<std::uint32_t>(bits));
    append_u32le(b, static_cast<std::uint32_t>(bits >> 32));
}

void append_text(Bytes& b, std::string_view text) {
    b.insert(b.end(), text.begin(), text.end());
}

// Twelve fixed bytes, two 16-bit sides and two single bytes make the 18; a side above 65535 would
// lose its high bits.
Bytes targa_header(std::uint32_t w, std::uint32_t h) {
    Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    append_u16le(b, w);
    append_u16le(b, h);
    b.push_back(24);
    b.push_back(32);
    return b;
}

}  // namespace lt::test

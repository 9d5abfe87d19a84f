// Temporary folders and whole-file reads and writes for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lt::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
void write_file(const std::string& path, std::string_view text);
Bytes read_file(const std::string& path);
std::string read_text(const std::string& path);
bool file_exists(const std::string& path);

// The names in a folder, sorted; "." and ".." left out.
std::vector<std::string> list_dir(const std::string& path);

// Little-endian byte builders for fixtures.
void append_u16le(Bytes& b, std::uint32_t v);
void append_u32le(Bytes& b, std::uint32_t v);
void append_f32le(Bytes& b, float v);
void append_f64le(Bytes& b, double v);
void append_text(Bytes& b, std::string_view text);

// The 18-byte header of an uncompressed 24-bit Targa file of w x h pixels, top row first, as
// the project writes it: image type 2, width and height little-endian, depth 24, descriptor 32.
Bytes targa_header(std::uint32_t w, std::uint32_t h);

}  // namespace lt::test

// The output file every writer of the project goes through.
//
// A regular file is written beside its target under a temporary name and moved into place only
// once every byte and the close have succeeded, so a failed write (a full disk, a capped file
// size) leaves no partial file and never destroys the file that was there. A target that exists
// and is not a regular file (a device, a pipe) is written in place. Bytes are staged in one
// large buffer and written in big pieces; every write and the close are checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/plane.h"

namespace lt {

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens path for writing. False, with errno set, when it cannot be: a missing folder, a
    // target the user may not write. The caller reports that with its own message.
    [[nodiscard]] bool open(const char* path) noexcept;

    // Appends size bytes. False, with errno set, when a write fails.
    [[nodiscard]] bool write(const void* data, std::size_t size) noexcept;

    // Room for n bytes (n at most kBufferSize) at the end of the buffer, flushing it first when
    // it has less room; null, with errno set, when that flush fails. advance(k) then takes the
    // first k bytes written there.
    [[nodiscard]] std::uint8_t* room(std::size_t n) noexcept;
    void advance(std::size_t n) noexcept { used_ += n; }

    // Writes what is buffered, closes the file and moves it into place. False, with errno set,
    // on any failure; the temporary file is then gone and the target untouched.
    [[nodiscard]] bool commit() noexcept;

    // Drops the file: the temporary is removed, the target stays as it was.
    void discard() noexcept;

    // The failure report of every writer: "Error writing NAME: REASON" on standard error, the
    // file dropped, the process ended with status 1. Reads errno as the failed call left it.
    [[noreturn]] void fail(const char* name);

    static constexpr std::size_t kBufferSize = 1 << 20;

private:
    [[nodiscard]] bool flush() noexcept;

    int fd_ = -1;
    Plane<char> temp_path_;    // null when writing in place
    Plane<char> target_path_;  // where the temporary goes on commit
    unsigned mode_ = 0;        // permission bits the committed file gets
    Plane<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

}  // namespace lt

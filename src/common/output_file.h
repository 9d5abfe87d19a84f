// The output file every writer of the project goes through.
//
// The target is opened the way the kernel opens a name for writing: a symbolic link is followed
// under the kernel's own rules (protected_symlinks, protected_regular), so the helper can write
// nothing that `echo > NAME` could not. Then, by what the name turns out to be:
//
// - A new file (also the missing file a dangling link names, which the open creates, as any
//   program's would) is written under its own name and removed on any failure.
// - An existing regular file is replaced: the new bytes go to a temporary file with a short name
//   of its own in the same folder (mkostemp: unpredictable, mode 0600), which is moved over the
//   target only once every byte and the close have succeeded. It gets the old file's mode
//   without the setuid and setgid bits and, where the process may (root), its owner and group.
//   Replacing a file gives it a new inode: hard links to the old file keep the old bytes.
// - An existing regular file whose folder takes no new file (no write permission, no free inode)
//   is rewritten in place, but only once the space of the new bytes is reserved
//   (fallocate) and the file-size limit checked, so that a full disk, a quota or a size limit
//   fails before any old byte is touched. The new bytes are held in memory and written over the
//   old ones only at the commit (a size said beforehand is reserved at the open, any other at
//   the commit), so a writer that fails or gives up before it, for an input that cannot be read
//   to its end, leaves the old file as it was. Where the file system reserves nothing, the file
//   is refused, not cut. SIGINT, SIGTERM and SIGHUP wait from the first byte to the end of the
//   commit, so that they do not cut the rewrite short. Only an I/O error after the reservation (or
//   a copy-on-write file system that needs fresh space for overwritten bytes) can still leave it
//   partial.
// - A device or a FIFO is written in place. A FIFO without a reader is not waited for: the
//   writes fail with EPIPE, as they do when the reader goes away.
//
// While a temporary or a new file exists, SIGINT, SIGTERM and SIGHUP remove it and then end the
// process as the signal would. Every open installs the handlers for those of the three signals
// whose action is the default (one the program ignores or handles itself is left alone); outside a
// write they only end the process, as the default would. SIGKILL cannot be caught: it leaves the
// temporary behind.
//
// Bytes are staged in one large buffer and written in big pieces; every write and the close are
// checked.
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

    static constexpr std::uint64_t kUnknownSize = UINT64_MAX;

    // Opens path for writing. False, with errno set, when it cannot be: a missing folder, a
    // target the user may not write, a link the kernel refuses to follow. The caller reports
    // that with its own message. size, when the writer knows it, is the exact number of bytes
    // it will write; it lets an in-place rewrite reserve its space up front. A failure found at
    // the open that belongs to the writing (the reservation, a FIFO without reader) is kept
    // and handed back by the first write, room or commit.
    [[nodiscard]] bool open(const char* path, std::uint64_t size = kUnknownSize) noexcept;

    // Appends size bytes. False, with errno set, when a write fails.
    [[nodiscard]] bool write(const void* data, std::size_t size) noexcept;

    // Room for n bytes at the end of the buffer, flushing it first when it has less room; null,
    // with errno set, when that flush fails, and with errno EINVAL, the file unchanged, for an n
    // above kBufferSize. advance(k) then takes the first k bytes written there.
    [[nodiscard]] std::uint8_t* room(std::size_t n) noexcept;
    void advance(std::size_t n) noexcept { used_ += n; }

    // Writes what is buffered, closes the file and moves it into place. False, with errno set,
    // on any failure; the temporary file is then gone and the target untouched.
    [[nodiscard]] bool commit() noexcept;

    // Drops the file: the temporary (or the new file) is removed, the target stays as it was.
    void discard() noexcept;

    // The failure report of every writer: "Error writing NAME: REASON" on standard error, the
    // file dropped, the process ended with status 1. Reads errno as the failed call left it.
    [[noreturn]] void fail(const char* name);

    // The open of the heightfield writers that have no message of their own: open(path, size),
    // or, when it fails, perror("Could not open output file ") and the process ended with
    // status 1.
    void open_or_end(const char* path, std::uint64_t size = kUnknownSize);

    static constexpr std::size_t kBufferSize = 1 << 20;

  private:
    enum class Route {
        kNone,
        kNew,      // a file the open created: written under its own name
        kReplace,  // a temporary beside the target, renamed over it
        kInPlace,  // an existing regular file rewritten where it is
        kStream,   // a device or a FIFO
    };

    [[nodiscard]] bool flush() noexcept;
    void forget() noexcept;
    [[nodiscard]] bool put(const std::uint8_t* p, std::size_t n) noexcept;
    [[nodiscard]] bool reserve(std::uint64_t size) noexcept;
    [[nodiscard]] bool grow(std::size_t need) noexcept;
    void hold_signals() noexcept;
    void release_signals() noexcept;

    Route route_ = Route::kNone;
    int fd_ = -1;
    int pending_ = 0;             // a failure found at the open, handed back by the next call
    bool refused_ = false;        // in place, and no space could be reserved
    Plane<char> temp_path_;       // the temporary of kReplace
    Plane<char> target_path_;     // where the temporary goes on commit
    int cleanup_slot_ = -1;       // the signal handlers' record of the file to remove, or -1
    unsigned mode_ = 0;           // permission bits the replacing file gets
    unsigned uid_ = 0, gid_ = 0;  // owner and group of the replaced file
    std::uint64_t expected_ = kUnknownSize;
    std::uint64_t written_ = 0;  // bytes handed to the file so far
    bool holding_ = false;       // cleanup signals put off by hold_signals()
    Plane<std::uint8_t> buffer_;
    std::size_t capacity_ = 0;  // of buffer_: kBufferSize, more while an in-place file is held
    std::size_t used_ = 0;
};

// Ignores SIGPIPE and SIGXFSZ for the whole process, so that a reader that goes away and a
// file-size limit come back from the writes as EPIPE and EFBIG and are reported like any other
// failed write, with nothing left behind. For programs: the library never changes them itself.
void ignore_write_signals() noexcept;

}  // namespace lt

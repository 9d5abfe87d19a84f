// The output file every writer of the project goes through.
//
// The target is opened the way the kernel opens a name for writing: a symbolic link is followed
// under the kernel's own rules (protected_symlinks, protected_regular), so the helper can write
// nothing that `echo > NAME` could not. Then, by what the name turns out to be:
//
// - A missing name is created with O_EXCL and written under its own name; a failure removes it.
//   (The missing file a dangling link names is created by following the link, as any program's
//   open would; it is this run's when no other writer holds it.) The new file is held under an
//   advisory lock (flock) until its commit, and a run's clean-up removes it only while the name
//   is still that file: never a file another run has put there.
// - An existing regular file is replaced: the new bytes go to a temporary file with a short name
//   of its own in the same folder (mkostemp: unpredictable, mode 0600), which is moved over the
//   target only once every byte and the close have succeeded, and once the lock of the old file
//   is had, so that a new file still being written is not replaced under its writer. It gets the
//   old file's mode without the setuid and setgid bits and, where the process may (root), its
//   owner and group. Replacing a file gives it a new inode: hard links to the old file keep the
//   old bytes. A name another run creates between the look and the creation is replaced so.
// - An existing regular file whose folder takes no new file (no write permission, no free inode),
//   or that cannot be replaced although it may be written (EPERM: another user's file in a
//   sticky folder; EBUSY: a file mounted on its own), is rewritten in place, but only under its
//   lock and once the space of the new bytes is reserved (fallocate) and the file-size limit
//   checked, so that a full disk, a quota or a size limit fails before any old byte is touched.
//   The new bytes are held in memory (or in the temporary that could not be moved) and written
//   over the old ones only at the commit (a size said beforehand is also reserved at the open),
//   so a writer that fails or gives up before it leaves the old file as it was. Where the file
//   system reserves nothing, the file is refused, not cut. Only an I/O error after the
//   reservation (or a copy-on-write file system that needs fresh space for overwritten bytes) can
//   still leave it partial.
// - A device or a FIFO is written in place. A FIFO without a reader is not waited for: the
//   writes fail with EPIPE, as they do when the reader goes away.
//
// Two runs that write one name each end with one complete file: the last commit's. A commit that
// rewrites or replaces a file waits for the lock of any other writer of that file (a new file
// being written, another in-place rewrite), and an in-place rewrite whose file another run has
// replaced meanwhile rewrites the file the name has now. Within one process, the same wait means
// that an OutputFile that created a name must be committed or discarded before a second one on
// the same name is committed.
//
// The library installs no signal handler. A program that calls handle_output_signals() once has
// the temporary or the new file removed on SIGINT, SIGTERM and SIGHUP, the process then ending by
// the signal, and an in-place rewrite finished before such a signal takes effect; without the
// call those signals act as the program has them act (by default they end it and leave the
// temporary behind, the old file whole; they can cut an in-place rewrite short). SIGKILL cannot
// be caught: it leaves the temporary (or the new file, partly written) behind.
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
    // Why an in-place rewrite was refused, for fail()'s report.
    enum class Refusal { kNone, kNoNewFile, kNotReplaceable };

    [[nodiscard]] int open_once(const char* path, std::uint64_t size) noexcept;
    [[nodiscard]] bool flush() noexcept;
    void forget() noexcept;
    [[nodiscard]] bool put(const std::uint8_t* p, std::size_t n) noexcept;
    [[nodiscard]] bool reserve(int fd, std::uint64_t size, Refusal refusal) noexcept;
    [[nodiscard]] bool grow(std::size_t need) noexcept;
    [[nodiscard]] int commit_direct() noexcept;
    [[nodiscard]] int commit_replace() noexcept;
    [[nodiscard]] int commit_in_place() noexcept;
    [[nodiscard]] int lock_target(int& fd) noexcept;
    [[nodiscard]] int rewrite(int& fd, int source, std::uint64_t size, Refusal refusal) noexcept;
    void hold_signals() noexcept;
    void release_signals() noexcept;

    Route route_ = Route::kNone;
    int fd_ = -1;
    int old_fd_ = -1;  // kReplace: the file replaced, for its lock and a rewrite
    int pending_ = 0;  // a failure found at the open, handed back by the next call
    Refusal refused_ = Refusal::kNone;
    Plane<char> temp_path_;       // the temporary of kReplace
    Plane<char> target_path_;     // the file written: where the temporary goes on commit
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

// What a program calls once, at the top of main, to have its output files behave as the
// programs' do on signals: SIGINT, SIGTERM and SIGHUP remove the temporary or new file being
// written (each of them that is at its default action: one the process ignores, as under nohup,
// or handles itself is left alone) and put themselves off during an in-place rewrite; SIGPIPE
// and SIGXFSZ are ignored, as ignore_write_signals() does. The library never calls it.
void handle_output_signals() noexcept;

// Ignores SIGPIPE and SIGXFSZ for the whole process, so that a reader that goes away and a
// file-size limit come back from the writes as EPIPE and EFBIG and are reported like any other
// failed write, with nothing left behind. For programs: the library never changes them itself.
void ignore_write_signals() noexcept;

// The refusal of an output name whose ending chooses no format, on standard error: "Error: NAME
// has a missing or unknown file extension EXT", EXT being the name's last four characters, or
// the whole name when it is shorter. Only prints; the caller ends the run.
void report_unknown_ending(const char* name);

}  // namespace lt

/*
 * Runs a callable with descriptors 1 and 2 redirected into temporary files, and turns a call to
 * the exit handler into an exception caught here. The handler is swapped in after both
 * redirections and put back before the captured text is collected. Working on descriptors also
 * catches output that bypasses stdio.
 */
#include "support/trap.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/process.h"

namespace lt::test {

namespace {

[[noreturn]] void throw_status(int status) {
    throw ProcessEnded{status};
}

// Sends fd into a fresh temporary file until finish() hands back what was written.
class Capture {
  public:
    Capture(int fd, std::FILE* stream) : fd_(fd), stream_(stream) {
        // Text already buffered must reach the old target first, or it would land in the capture.
        std::fflush(stream_);
        file_ = std::tmpfile();
        if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
        saved_ = dup(fd_);
        dup2(fileno(file_), fd_);
    }
    std::string finish() {
        // Must come before the dup2 below, or text still buffered would go to the original target.
        std::fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
        std::string text;
        // Writes through fd_ moved the offset it shares with file_, so reading must restart at the
        // beginning.
        std::rewind(file_);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
        std::fclose(file_);
        return text;
    }

  private:
    int fd_;
    std::FILE* stream_;
    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

}  // namespace

Outcome trap(const std::function<void()>& fn) {
    Outcome outcome;
    Capture out(1, stdout);
    Capture err(2, stderr);
    const ExitHandler previous = set_exit_handler(throw_status);
    try {
        fn();
    } catch (const ProcessEnded& ended) {
        outcome.exit_status = ended.status;
    }
    set_exit_handler(previous);
    outcome.out = out.finish();
    outcome.err = err.finish();
    return outcome;
}

}  // namespace lt::test

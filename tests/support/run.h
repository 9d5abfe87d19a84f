// Runs a program as a child process and collects its exit status and both streams, for tests
// of paths that end the process.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/files.h"

namespace lt::test {

struct RunOptions {
    std::string cwd;                     // the child's working folder; empty keeps the test's own
    long long file_size_limit = -1;      // RLIMIT_FSIZE in bytes (SIGXFSZ ignored), -1 for none
    long long address_space_limit = -1;  // RLIMIT_AS in bytes, -1 for none
    bool ignore_sigxfsz = true;      // false: the limit comes with SIGXFSZ at its default action,
                                     // as `ulimit -f` in a shell gives it
    bool as_nobody = false;          // when the tests run as root, run the child as user nobody so
                                     // that file permissions apply to it
    const Bytes* input = nullptr;    // when set, standard input is a pipe that another process
                                     // feeds these bytes (see FifoFeeder); else /dev/null
    bool stderr_terminal = false;    // standard error on a pseudo-terminal in raw mode (no line-end
                                     // translation); err then holds what came through it
    std::vector<std::string> env{};  // "NAME=VALUE" entries set in the child's environment, over
                                     // the test's own
    // Called in the test's process once the child runs, with its process id, before the wait:
    // to send it a signal, or to read a FIFO it writes. It must not reap the child.
    std::function<void(pid_t)> while_running{};
    // After this many milliseconds the child is killed (SIGKILL) and timed_out set; 0 waits for
    // ever. For a child that might hang. The child then leads a process group of its own, which
    // is killed with it (a shell's children too).
    int timeout_ms = 0;
};

struct RunResult {
    int status = -1;         // exit status, or -1 when the child was killed by a signal
    int signal = 0;          // the signal that killed it, 0 when it exited
    bool timed_out = false;  // killed after RunOptions::timeout_ms
    long max_rss_kib = 0;    // the most memory the child held at once
    std::string out;
    std::string err;
};

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// Feeds bytes into a FIFO from a process of its own: it opens the FIFO for writing (and so waits
// for a reader), writes the first bytes one at a time with a pause after each, so that the
// reader's reads come back short as a slow pipe's do, then the rest, and closes it. The process
// is killed, if still there, when the feeder goes.
class FifoFeeder {
  public:
    FifoFeeder(const std::string& path, const Bytes& bytes);
    ~FifoFeeder();
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

  private:
    pid_t pid_ = -1;
};

}  // namespace lt::test

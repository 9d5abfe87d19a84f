// Runs a program as a child process and collects its exit status and both streams, for tests
// of paths that end the process.
#pragma once

#include <string>
#include <vector>

namespace lt::test {

struct RunOptions {
    std::string cwd;                 // the child's working folder; empty keeps the test's own
    long long file_size_limit = -1;  // RLIMIT_FSIZE in bytes (SIGXFSZ ignored), -1 for none
    bool as_nobody = false;          // when the tests run as root, run the child as user nobody so
                                     // that file permissions apply to it
};

struct RunResult {
    int status = -1;       // exit status, or -1 when the child was killed by a signal
    int signal = 0;        // the signal that killed it, 0 when it exited
    long max_rss_kib = 0;  // the most memory the child held at once
    std::string out;
    std::string err;
};

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

}  // namespace lt::test

// Runs library code whose failure paths end the process, and takes control back: while a Trap
// is alive, lt::end_process() throws ProcessEnded instead of exiting. Standard output and
// standard error can be captured at the same time, byte for byte.
#pragma once

#include <functional>
#include <string>

namespace lt::test {

struct ProcessEnded {
    int status;
};

// What a trapped call did: the status it ended the process with (or kReturned), and what it
// printed on each stream.
struct Outcome {
    static constexpr int kReturned = -1000;
    int exit_status = kReturned;
    std::string out;
    std::string err;
    bool returned() const { return exit_status == kReturned; }
};

// Calls fn with stdout and stderr captured and end_process() trapped.
Outcome trap(const std::function<void()>& fn);

}  // namespace lt::test

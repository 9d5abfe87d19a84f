// Calling the raster readers and writers from tests: the result of a trapped read, and a cap
// on file sizes that stands in for a full disk.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "raster/raster.h"
#include "support/trap.h"

namespace lt::test {

using Reader = int (*)(HeightfieldValues&, std::uint32_t&, std::uint32_t&, const char*);

// What a reader gave back, and what it printed or how it ended the process.
struct ReadResult {
    Outcome outcome;
    int status = -1;
    HeightfieldValues values;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    // The values as a list; empty when the reader stored none.
    std::vector<float> list() const {
        const std::size_t n = std::size_t{width} * height;
        return values ? std::vector<float>(values.get(), values.get() + n) : std::vector<float>{};
    }
};

// Calls reader on path with the width and height out-parameters set to the given values
// beforehand, so that a test can see whether the reader touched them.
inline ReadResult read_with(Reader reader, const std::string& path, std::uint32_t width = 0,
                            std::uint32_t height = 0) {
    ReadResult r;
    r.width = width;
    r.height = height;
    r.outcome = trap([&] { r.status = reader(r.values, r.width, r.height, path.c_str()); });
    return r;
}

// Caps the size of files this process writes while alive, as a full disk would; SIGXFSZ is
// ignored meanwhile, so a write past the cap fails with EFBIG instead of killing the process.
class FileSizeCap {
  public:
    explicit FileSizeCap(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

  private:
    rlimit saved_{};
    sighandler_t previous_;
};

}  // namespace lt::test

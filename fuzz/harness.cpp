#include "harness.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/process.h"

namespace lt::fuzz {

namespace {

// Thrown by the exit handler, caught in LLVMFuzzerTestOneInput.
struct ProcessEnded {
    int status;
};

[[noreturn]] void throw_status(int status) {
    throw ProcessEnded{status};
}

int input_fd = -1;
char input_name[64];

[[noreturn]] void die(const char* what) {
    std::perror(what);
    std::abort();
}

// True when an argument is flag, or begins with it when flag ends in '='.
bool has_flag(int argc, char** argv, const char* flag) {
    const std::size_t n = std::strlen(flag);
    const bool prefix = n > 0 && flag[n - 1] == '=';
    for (int i = 1; i < argc; ++i) {
        if (prefix ? std::strncmp(argv[i], flag, n) == 0 : std::strcmp(argv[i], flag) == 0) {
            return true;
        }
    }
    return false;
}

// The readers print on standard output and standard error for every input; that costs time
// and buries the fuzzer's own lines and the sanitizers' reports, which must stay visible.
//
// Under libFuzzer the harness asks libFuzzer to silence them (-close_fd_mask=3, put first so
// that a flag given on the command line wins): libFuzzer then dup2()s /dev/null over
// descriptors 1 and 2, after moving its own output and the sanitizers' reports to a copy of
// descriptor 2, which only it can do for its own stream.
//
// The replay main, which gcc may build, cannot move the reports that way: gcc links
// AddressSanitizer and UndefinedBehaviorSanitizer as two runtimes, and only the first would
// learn of a new report descriptor. So the descriptors stay and the readers' streams move:
// glibc's stdout and stderr are plain variables that a program may set, and both are pointed
// at /dev/null. -v keeps the readers' messages.
void silence(int* argc, char*** argv) {
#ifdef LUMITINT_LIBFUZZER
    static char flag[] = "-close_fd_mask=3";
    static char** args = nullptr;
    if (has_flag(*argc, *argv, "-close_fd_mask=")) return;
    args = static_cast<char**>(std::calloc(static_cast<std::size_t>(*argc) + 2, sizeof(char*)));
    if (args == nullptr) die("calloc");
    args[0] = (*argv)[0];
    args[1] = flag;
    for (int i = 1; i < *argc; ++i) args[i + 1] = (*argv)[i];
    *argc += 1;
    *argv = args;
#else
    if (has_flag(*argc, *argv, "-v")) return;
    std::FILE* null_stream = std::fopen("/dev/null", "w");
    if (null_stream == nullptr) die("/dev/null");
    std::fflush(stdout);
    std::fflush(stderr);
    stdout = null_stream;
    stderr = null_stream;
#endif
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = write(fd, p, n);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

const char* input_file(const std::uint8_t* data, std::size_t size) {
    if (input_fd < 0) {
        input_fd = memfd_create("fuzz-input", 0);
        if (input_fd < 0) die("memfd_create");
        std::snprintf(input_name, sizeof input_name, "/proc/self/fd/%d", input_fd);
    }
    // The reader opens the name anew and so reads the file from its first byte.
    if (ftruncate(input_fd, 0) != 0 || lseek(input_fd, 0, SEEK_SET) != 0 ||
        !write_all(input_fd, data, size)) {
        die("writing the input file");
    }
    return input_name;
}

}  // namespace lt::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    using namespace lt::fuzz;
    silence(argc, argv);
    lt::set_exit_handler(throw_status);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lt::fuzz;
    try {
        fuzz_read(data, size);
    } catch (const ProcessEnded&) {
        // A refusal with its message: the reader's ordinary way to end.
    }
    return 0;
}

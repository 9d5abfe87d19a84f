// Runs a fuzz target without libFuzzer: each file named on the command line, and each file in
// each folder named there, is given to the target once, so that CI, the test suite and a
// debugger can replay the seed corpora and the crashers. Arguments that start with '-' are
// libFuzzer's flags and are ignored (so the same command line runs a libFuzzer build with
// -runs=0), except -v, which keeps the readers' messages on the terminal.
//
// Exit status 0 when every input ran; a crash or a sanitizer's report ends the run at the input
// that caused it, which is named on standard error before it runs.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "harness.h"

namespace {

std::FILE* report = nullptr;

bool run_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(report, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::fprintf(report, "running %s (%zu bytes)\n", path.c_str(), bytes.size());
    std::fflush(report);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

// The regular files of a folder, in name order; hidden files (a README's editor swap files,
// say) are left out, and so are subfolders.
bool list_folder(const std::string& path, std::vector<std::string>* files) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string file = path + "/" + entry->d_name;
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files->push_back(file);
    }
    closedir(dir);
    std::sort(files->begin(), files->end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    // The harness's own lines go to descriptor 2, which the readers' silenced streams no
    // longer reach.
    report = fdopen(STDERR_FILENO, "w");
    if (report == nullptr) return 2;
    int runs = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] == '-') continue;
        struct stat st {};
        if (stat(arg.c_str(), &st) != 0) {
            std::fprintf(report, "no such file or folder: %s\n", arg.c_str());
            ok = false;
            continue;
        }
        std::vector<std::string> files;
        if (S_ISDIR(st.st_mode)) {
            if (!list_folder(arg, &files)) {
                std::fprintf(report, "cannot list %s\n", arg.c_str());
                ok = false;
            }
        } else {
            files.push_back(arg);
        }
        for (const std::string& file : files) {
            if (run_file(file)) {
                ++runs;
            } else {
                ok = false;
            }
        }
    }
    std::fprintf(report, "%d inputs run\n", runs);
    std::fflush(report);
    return ok ? 0 : 1;
}

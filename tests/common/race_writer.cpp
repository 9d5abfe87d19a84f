// race_writer NAME SIZE FILL [POINT...]: one run of a writer, for the tests of two runs that
// write one name at once. It sets up its signals as the programs do, then writes NAME through
// lt::OutputFile as a picture of SIZE bytes: the line "SIZE FILL\n", then the byte FILL to the
// end. At each POINT named ("looked", "opened", "locked"), the first time the output file reaches
// it, the run says "held POINT" on standard output and waits for one byte on standard input, so
// that the test decides when it goes on. Exit status 0 when the file is committed; a failure is
// reported as every writer reports it, with status 1.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/output_file_hook.h"

namespace {

constexpr const char* kPointNames[] = {"looked", "opened", "locked"};
bool holds[3] = {};

void hold(lt::OutputPoint point) {
    const int i = static_cast<int>(point);
    if (!holds[i]) return;
    holds[i] = false;
    const std::string line = std::string("held ") + kPointNames[i] + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        std::_Exit(3);
    }
    char go;
    if (::read(STDIN_FILENO, &go, 1) != 1) std::_Exit(4);
}

}  // namespace

int main(int argc, char** argv) {
    lt::handle_output_signals();
    if (argc < 4) {
        std::fputs("usage: race_writer NAME SIZE FILL [looked|opened|locked...]\n", stderr);
        return 2;
    }
    for (int i = 4; i < argc; ++i) {
        bool known = false;
        for (int k = 0; k < 3; ++k) {
            if (std::strcmp(argv[i], kPointNames[k]) == 0) holds[k] = known = true;
        }
        if (!known) return 2;
    }
    lt::set_output_hook(hold);
    const char* name = argv[1];
    const std::size_t size = std::strtoull(argv[2], nullptr, 10);
    std::string picture = std::string(argv[2]) + " " + argv[3] + "\n";
    if (picture.size() > size) return 2;
    picture.resize(size, argv[3][0]);

    lt::OutputFile out;
    if (!out.open(name)) {
        std::perror("Could not open output file ");
        return 1;
    }
    // In pieces, as the writers give their bytes.
    for (std::size_t at = 0; at < size; at += 1000) {
        const std::size_t n = size - at < 1000 ? size - at : 1000;
        if (!out.write(picture.data() + at, n)) out.fail(name);
    }
    if (!out.commit()) out.fail(name);
    return 0;
}

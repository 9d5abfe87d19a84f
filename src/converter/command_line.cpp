#include "converter/command_line.h"

#include <cstdio>
#include <cstring>

namespace lt {

Request parse_command_line(int argc, char** argv, const ValueOption* options,
                           std::size_t option_count, Operands& operands) {
    bool options_end = false;
    operands.count = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_end) {
            if (std::strcmp(arg, "--") == 0) {
                options_end = true;
                continue;
            }
            if (std::strcmp(arg, "--help") == 0) return Request::kHelp;
            if (std::strcmp(arg, "--version") == 0) return Request::kVersion;
            bool taken = false;
            for (std::size_t k = 0; k < option_count && !taken; ++k) {
                const ValueOption& o = options[k];
                const bool short_name =
                    o.short_name != nullptr && std::strcmp(arg, o.short_name) == 0;
                const bool long_name = o.long_name != nullptr && std::strcmp(arg, o.long_name) == 0;
                if (short_name || long_name) {
                    if (i + 1 == argc) return Request::kMissingValue;
                    *o.value = argv[++i];
                    taken = true;
                    continue;
                }
                const std::size_t n = o.long_name != nullptr ? std::strlen(o.long_name) : 0;
                if (n > 0 && std::strncmp(arg, o.long_name, n) == 0 && arg[n] == '=') {
                    *o.value = arg + n + 1;
                    taken = true;
                }
            }
            if (taken) continue;
        }
        if (operands.count < operands.most) operands.list[operands.count] = arg;
        ++operands.count;
    }
    return Request::kRun;
}

int print_help(const char* usage, const char* help) {
    std::fputs(usage, stdout);
    std::fputs(help, stdout);
    return 0;
}

int print_version(const char* version) {
    std::fputs(version, stdout);
    return 0;
}

int refuse_command_line(const char* usage) {
    std::fputs(usage, stderr);
    return 1;
}

}  // namespace lt

#include "support/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace lt::test {

namespace {

std::string slurp(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// A copy of a program in a fresh folder that every user may enter, removed with it: the build
// may lie in a folder that user nobody cannot enter (a clone in a private temporary folder).
class NobodyCopy {
  public:
    explicit NobodyCopy(const std::string& program) {
        std::string folder = "/tmp/lumitint-run-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = folder;
        std::filesystem::permissions(folder_, std::filesystem::perms(0755));
        path_ = folder_ + "/" + std::filesystem::path(program).filename().string();
        std::filesystem::copy_file(program, path_);
        std::filesystem::permissions(path_, std::filesystem::perms(0755));
    }
    ~NobodyCopy() {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    NobodyCopy(const NobodyCopy&) = delete;
    NobodyCopy& operator=(const NobodyCopy&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string folder_;
    std::string path_;
};

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
    const bool drop_to_nobody = options.as_nobody && geteuid() == 0;
    std::unique_ptr<NobodyCopy> copy;
    if (drop_to_nobody) copy = std::make_unique<NobodyCopy>(program);
    const std::string& path = copy ? copy->path() : program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        if (drop_to_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        if (options.file_size_limit >= 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    rusage usage{};
    while (wait4(pid, &wstatus, 0, &usage) < 0) {
    }
    RunResult result;
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    result.out = slurp(out);
    result.err = slurp(err);
    return result;
}

}  // namespace lt::test

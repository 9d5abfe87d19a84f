#include "support/run.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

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

// Writes bytes to fd, the first kSlowBytes one at a time with a pause after each; then ends the
// process. A reader that goes away early ends the writes (EPIPE), not the process.
[[noreturn]] void feed(int fd, const Bytes& bytes) {
    constexpr std::size_t kSlowBytes = 12;
    signal(SIGPIPE, SIG_IGN);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t want = done < kSlowBytes ? 1 : bytes.size() - done;
        const ssize_t k = write(fd, bytes.data() + done, want);
        if (k <= 0) break;
        done += static_cast<std::size_t>(k);
        if (done <= kSlowBytes) usleep(2000);
    }
    close(fd);
    _exit(0);
}

void kill_and_reap(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

FifoFeeder::FifoFeeder(const std::string& path, const Bytes& bytes) {
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) _exit(1);
        feed(fd, bytes);
    }
}

FifoFeeder::~FifoFeeder() {
    kill_and_reap(pid_);
}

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

    // The test's environment without the names the options set, then the options' entries.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& o : options.env) replaced |= o.substr(0, o.find('=')) == name;
        if (!replaced) env_text.push_back(entry);
    }
    for (const std::string& o : options.env) env_text.push_back(o);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int master = -1, terminal = -1;
    if (options.stderr_terminal) {
        if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        termios mode{};
        tcgetattr(terminal, &mode);
        cfmakeraw(&mode);
        tcsetattr(terminal, TCSANOW, &mode);
    }

    std::fflush(nullptr);
    int input_pipe[2] = {-1, -1};
    pid_t feeder = -1;
    if (options.input != nullptr) {
        if (pipe(input_pipe) != 0) throw std::runtime_error("pipe failed");
        feeder = fork();
        if (feeder < 0) throw std::runtime_error("fork failed");
        if (feeder == 0) {
            close(input_pipe[0]);
            if (options.stderr_terminal) {
                close(terminal);
                close(master);
            }
            feed(input_pipe[1], *options.input);
        }
    }
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (options.timeout_ms > 0) setpgid(0, 0);
        if (options.input != nullptr) {
            dup2(input_pipe[0], 0);
            close(input_pipe[0]);
            close(input_pipe[1]);
        } else {
            const int null_in = open("/dev/null", O_RDONLY);
            dup2(null_in, 0);
        }
        dup2(fileno(out), 1);
        dup2(options.stderr_terminal ? terminal : fileno(err), 2);
        if (options.stderr_terminal) {
            close(terminal);
            close(master);
        }
        if (drop_to_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(126);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        // The child starts from the default action and an empty mask for the signals the
        // programs deal with, whatever the test runner ignores or blocks.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
        if (options.file_size_limit >= 0) {
            signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.address_space_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                               static_cast<rlim_t>(options.address_space_limit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    if (options.input != nullptr) {
        close(input_pipe[0]);
        close(input_pipe[1]);
    }
    if (options.while_running) options.while_running(pid);
    // The terminal's bytes are read while the child runs, so that it never blocks on a full
    // terminal buffer; once the child has exited and no one holds the terminal side open, the
    // read fails (EIO) or ends.
    std::string terminal_text;
    if (options.stderr_terminal) {
        close(terminal);
        char buf[4096];
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                terminal_text.append(buf, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        close(master);
    }
    int wstatus = 0;
    rusage usage{};
    RunResult result;
    if (options.timeout_ms > 0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
        pid_t done = 0;
        while ((done = wait4(pid, &wstatus, WNOHANG, &usage)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (done == 0) {
            // The child leads its own process group: what it started goes too.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            result.timed_out = true;
        }
        if (done <= 0) {
            while (wait4(pid, &wstatus, 0, &usage) < 0) {
            }
        }
    } else {
        while (wait4(pid, &wstatus, 0, &usage) < 0) {
        }
    }
    kill_and_reap(feeder);
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    result.out = slurp(out);
    result.err = slurp(err);
    if (options.stderr_terminal) result.err = terminal_text;
    return result;
}

}  // namespace lt::test

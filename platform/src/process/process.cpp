#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace platform::process {
namespace {

using Clock = std::chrono::steady_clock;

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

std::optional<pid_t> spawn(const std::vector<std::string>& argv, const StartOptions& options,
                           SpawnActions& actions) {
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (!options.workingDir.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDir.c_str());
    }
    // Descriptors opened without O_CLOEXEC elsewhere must not reach the child;
    // the one handed over is the child's 3 (a dup2 onto itself clears its
    // close-on-exec).
    int firstClosed = kPassedDescriptor;
    if (options.passDescriptor >= 0) {
        posix_spawn_file_actions_adddup2(actions.get(), options.passDescriptor, kPassedDescriptor);
        firstClosed = kPassedDescriptor + 1;
    }
    posix_spawn_file_actions_addclosefrom_np(actions.get(), firstClosed);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> envStore;
    std::vector<char*> envp;
    if (!options.env.empty()) {
        for (char** e = environ; e && *e; ++e) {
            std::string_view entry(*e);
            std::string_view name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const auto& add : options.env) {
                if (std::string_view(add).substr(0, add.find('=')) == name) overridden = true;
            }
            if (!overridden) envp.push_back(*e);
        }
        for (const auto& add : options.env) envp.push_back(const_cast<char*>(add.c_str()));
        envp.push_back(nullptr);
    }
    char** env = options.env.empty() ? environ : envp.data();

    // The child gets default signal handling even when we ignore SIGPIPE etc.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    const bool searchPath = argv[0].find('/') == std::string::npos;
    int rc = searchPath ? posix_spawnp(&pid, args[0], actions.get(), &attr, args.data(), env)
                        : posix_spawn(&pid, args[0], actions.get(), &attr, args.data(), env);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return std::nullopt;
    }
    return pid;
}

int statusToCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

uid_t ownerOf(pid_t pid) {
    struct stat st {};
    std::string dir = "/proc/" + std::to_string(pid);
    if (::stat(dir.c_str(), &st) != 0) return static_cast<uid_t>(-1);
    return st.st_uid;
}

// The executable of a process; the kernel marks a replaced file "(deleted)".
std::optional<std::filesystem::path> exeOf(pid_t pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return std::nullopt;
    std::string s = exe.string();
    const std::string deleted = " (deleted)";
    if (s.size() > deleted.size() &&
        s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0) {
        s.resize(s.size() - deleted.size());
    }
    return std::filesystem::path(s);
}

bool isGone(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // A zombie has ended; only its parent's wait is missing.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

template <typename Match>
std::vector<pid_t> findProcesses(Match match) {
    std::vector<pid_t> result;
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == self || ownerOf(pid) != me) continue;
        auto exe = exeOf(pid);
        if (exe && match(*exe) && !isGone(pid)) result.push_back(pid);
    }
    return result;
}

}  // namespace

std::optional<pid_t> start(const std::vector<std::string>& argv, const StartOptions& options) {
    SpawnActions actions;
    return spawn(argv, options, actions);
}

namespace {

void reapInBackground(pid_t child) {
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

bool startDetached(const std::vector<std::string>& argv, const StartOptions& options) {
    auto pid = start(argv, options);
    if (!pid) return false;
    reapInBackground(*pid);
    return true;
}

WatchedStart startDetached(const std::vector<std::string>& argv, Milliseconds watch,
                           const StartOptions& options) {
    WatchedStart result;
    auto pid = start(argv, options);
    if (!pid) return result;
    result.started = true;
    result.endedWith = wait(*pid, watch);
    if (!result.endedWith) reapInBackground(*pid);
    return result;
}

std::optional<int> wait(pid_t child, Milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) return statusToCode(status);
        if (r < 0 && errno != EINTR) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

Captured capture(const std::vector<std::string>& argv, Milliseconds timeout,
                 const StartOptions& options, bool mergeStderr) {
    Captured result;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    SpawnActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), fds[1], 1);
    if (mergeStderr) posix_spawn_file_actions_adddup2(actions.get(), fds[1], 2);
    auto pid = spawn(argv, options, actions);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return result;
    }
    result.started = true;

    const auto deadline = Clock::now() + timeout;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            result.timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // every writer has closed the pipe
        result.output.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);

    if (result.timedOut) {
        ::kill(*pid, SIGKILL);
        result.exitCode = wait(*pid, Milliseconds(5000)).value_or(-1);
        return result;
    }
    auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
    auto code = wait(*pid, std::max(left, Milliseconds(0)));
    if (!code) {
        result.timedOut = true;
        ::kill(*pid, SIGKILL);
        code = wait(*pid, Milliseconds(5000));
    }
    result.exitCode = code.value_or(-1);
    return result;
}

std::vector<pid_t> findByName(std::string_view baseName) {
    if (baseName.empty()) return {};
    return findProcesses(
        [&](const std::filesystem::path& exe) { return exe.filename() == baseName; });
}

std::vector<pid_t> findByPath(const std::filesystem::path& executable) {
    std::error_code ec;
    auto wanted = std::filesystem::weakly_canonical(executable, ec);
    if (ec) wanted = executable;
    return findProcesses([&](const std::filesystem::path& exe) { return exe == wanted; });
}

pid_t currentId() {
    return ::getpid();
}

bool isRunning(std::string_view baseName) {
    return !findByName(baseName).empty();
}

bool stop(const std::vector<pid_t>& pids, Milliseconds grace) {
    for (pid_t pid : pids) ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + grace;
    auto allGone = [&] {
        // A child of ours that ended stays a zombie for its owner's wait().
        for (pid_t pid : pids) {
            if (!isGone(pid)) return false;
        }
        return true;
    };
    while (!allGone()) {
        if (Clock::now() >= deadline) {
            for (pid_t pid : pids) {
                if (!isGone(pid)) ::kill(pid, SIGKILL);
            }
            const auto killDeadline = Clock::now() + Milliseconds(5000);
            while (!allGone() && Clock::now() < killDeadline) {
                std::this_thread::sleep_for(Milliseconds(5));
            }
            return allGone();
        }
        std::this_thread::sleep_for(Milliseconds(5));
    }
    return true;
}

bool stopByName(std::string_view baseName, Milliseconds grace) {
    return stop(findByName(baseName), grace);
}

}  // namespace platform::process

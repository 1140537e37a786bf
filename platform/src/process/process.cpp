/*
 * Starts, watches, captures and stops child processes on Linux. start, both startDetached forms
 * and capture go through spawn, which builds argv and the environment. spawn then uses
 * posix_spawn, or the fork-and-exec in forkWithEndSignal when a death signal is wanted. Either way
 * the child gets default signal handling, optional output redirection, a working folder and at
 * most one handed-over descriptor at kPassedDescriptor, with the higher ones closed. wait polls
 * waitpid; findByName and findByPath scan /proc for this user's processes; stop sends SIGTERM,
 * then SIGKILL after a grace period.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace platform::process {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one file-action list, destroying it on every return path; copying is deleted so it is
// destroyed exactly once.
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

// Where the child's standard output goes (and its standard error with it);
// -1: where ours goes.
struct OutputTo {
    int fd = -1;
    bool errorToo = false;
};

// Closes every descriptor from first on but keep; async-signal-safe.
void closeFromExcept(int first, int keep, int highest) {
    // close_range shuts a whole span in one call; where it fails (kernels without it), descriptors
    // up to highest are closed one by one, so the loop never runs to INT_MAX.
    const auto closeRange = [highest](int from, int to) {
        if (from > to) return;
        if (::close_range(unsigned(from), unsigned(to), 0) == 0) return;
        for (int fd = from; fd <= std::min(to, highest); ++fd) ::close(fd);
    };
    // With first 4 and keep 10, 4 to 9 and then 11 upward are closed.
    closeRange(first, keep - 1);
    closeRange(keep + 1, INT_MAX);
}

// fork and exec: posix_spawn cannot ask for a death signal. The child does
// what the spawn attributes and file actions do, in their order, and tells
// through a pipe why its exec failed.
std::optional<pid_t> forkWithEndSignal(char* const args[], char* const env[], bool searchPath,
                                       const StartOptions& options, const OutputTo& output) {
    int report[2];
    // The pipe carries the child's errno if any step up to exec fails; O_CLOEXEC makes a
    // successful exec close the write end, so the parent reads end of file.
    if (::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
    // Above the child's 0-3, which it fills before it execs.
    const int tell = ::fcntl(report[1], F_DUPFD_CLOEXEC, kPassedDescriptor + 1);
    ::close(report[1]);
    if (tell < 0) {
        const int err = errno;
        ::close(report[0]);
        errno = err;
        return std::nullopt;
    }
    rlimit files{};
    // highest bounds the one-by-one closing fallback: a soft limit of 1024 gives 1023, and with no
    // finite limit below INT_MAX, 65535 is used.
    const int highest = ::getrlimit(RLIMIT_NOFILE, &files) == 0 &&
                                files.rlim_cur != RLIM_INFINITY && files.rlim_cur < rlim_t(INT_MAX)
                            ? int(files.rlim_cur) - 1
                            : 65535;
    // Taken before fork so the child can tell afterwards whether its parent has already changed.
    const pid_t caller = ::getpid();
    const char* workingDir = options.workingDir.empty() ? nullptr : options.workingDir.c_str();
    // No handler of ours may run in the child before its own are the defaults.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // previous keeps the parent's mask, restored as soon as fork returns.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Async-signal-safe calls only, up to the exec.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &byDefault, nullptr);
        int err = 0;
        // The kernel sends endSignal to the child when the thread that forked it ends; a failure
        // here goes through the pipe like an exec failure.
        if (::prctl(PR_SET_PDEATHSIG, options.endSignal) != 0) err = errno;
        // The caller ended before the request: nothing would send the signal.
        if (err == 0 && ::getppid() != caller) ::_exit(128 + options.endSignal);
        // Redirection, chdir and the handed-over descriptor follow in posix_spawn's file-action
        // order; each runs only if every step before it worked.
        if (err == 0 && output.fd >= 0 && ::dup2(output.fd, 1) < 0) err = errno;
        if (err == 0 && output.fd >= 0 && output.errorToo && ::dup2(output.fd, 2) < 0) err = errno;
        if (err == 0 && workingDir && ::chdir(workingDir) != 0) err = errno;
        int firstClosed = kPassedDescriptor;
        if (err == 0 && options.passDescriptor >= 0) {
            // A dup2 onto itself would keep its close-on-exec.
            const int passed = options.passDescriptor == kPassedDescriptor
                                   ? ::fcntl(kPassedDescriptor, F_SETFD, 0)
                                   : ::dup2(options.passDescriptor, kPassedDescriptor);
            if (passed < 0) err = errno;
            firstClosed = kPassedDescriptor + 1;
        }
        if (err == 0) {
            // tell survives this closing; exec closes it through its close-on-exec flag.
            closeFromExcept(firstClosed, tell, highest);
            // The blocked mask would pass to the new program, so it is emptied just before exec.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (searchPath) {
                ::execvpe(args[0], args, env);
            } else {
                ::execve(args[0], args, env);
            }
            err = errno;
        }
        // 127 is the shell's code for a command that could not run; the parent reaps it.
        while (::write(tell, &err, sizeof err) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    // Saved before pthread_sigmask and close can change errno; used only when fork failed.
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(tell);
    if (pid < 0) {
        ::close(report[0]);
        errno = forkError;
        return std::nullopt;
    }
    // Nothing comes once the exec has closed the pipe.
    int err = 0;
    ssize_t n;
    // 0 bytes means exec succeeded and closed the pipe; sizeof err bytes mean the child reported a
    // failure and is exiting.
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // The failed child is reaped here so it leaves no zombie, and its reason becomes errno.
    if (n == ssize_t(sizeof err)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        errno = err;
        return std::nullopt;
    }
    return pid;
}

// Returns the child's pid, or nullopt with errno set.
std::optional<pid_t> spawn(const std::vector<std::string>& argv, const StartOptions& options,
                           const OutputTo& output = {}) {
    if (argv.empty() || argv[0].empty()) {
        errno = EINVAL;
        return std::nullopt;
    }

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> envStore;
    std::vector<char*> envp;
    // Each inherited NAME=value whose name options.env also sets is dropped and the additions
    // follow: with HOME=/a inherited and options.env {"HOME=/b"}, only HOME=/b reaches the child.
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
    // A name without a slash is looked up in PATH by posix_spawnp or execvpe.
    const bool searchPath = argv[0].find('/') == std::string::npos;
    if (options.endSignal != 0) {
        return forkWithEndSignal(args.data(), env, searchPath, options, output);
    }

    SpawnActions actions;
    if (output.fd >= 0) {
        // File actions run in the order added, so redirection comes before chdir and the
        // descriptor handover.
        posix_spawn_file_actions_adddup2(actions.get(), output.fd, 1);
        if (output.errorToo) posix_spawn_file_actions_adddup2(actions.get(), output.fd, 2);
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

    // The child gets default signal handling even when we ignore SIGPIPE etc.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // An empty mask keeps the child from inheriting signals this process blocks.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = searchPath ? posix_spawnp(&pid, args[0], actions.get(), &attr, args.data(), env)
                        : posix_spawn(&pid, args[0], actions.get(), &attr, args.data(), env);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns its error instead of setting errno; it is moved into errno to match
        // the fork path.
        errno = rc;
        return std::nullopt;
    }
    return pid;
}

// Exit status as it is; a death by signal gives 128 plus the signal (SIGKILL, 9, gives 137);
// anything else gives -1.
int statusToCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

uid_t ownerOf(pid_t pid) {
    struct stat st {};
    std::string dir = "/proc/" + std::to_string(pid);
    // uid_t(-1) is no real user, so findProcesses skips processes it cannot look at.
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
    // "/usr/bin/app (deleted)" becomes /usr/bin/app, so a process still running a replaced file
    // still matches its path.
    if (s.size() > deleted.size() &&
        s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0) {
        s.resize(s.size() - deleted.size());
    }
    return std::filesystem::path(s);
}

bool isGone(pid_t pid) {
    // Signal 0 only checks existence; EPERM means the process exists under another user.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    // A zombie has ended; only its parent's wait is missing.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state letter sits two characters after the last ')'; rfind is used because the command
    // name inside the parentheses may itself contain ')'. For "12 (a b) Z 1" that character is Z.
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
        // Only all-digit entries are processes; names such as self are skipped.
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
    return spawn(argv, options);
}

namespace {

// The thread blocks until the child ends and reaps it; its exit code is dropped.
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

// endedWith holds the exit code if the child ended within watch; otherwise it keeps running and is
// reaped in the background.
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
    // Pauses run 1, 2, 4, 8, 16, then 20 ms. The deadline is checked after each poll, so a zero
    // timeout still polls once.
    const auto deadline = Clock::now() + timeout;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) return statusToCode(status);
        // Errors such as ECHILD (already reaped, or not our child) give -1, not nullopt.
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
    // The child holds the write end only as its 1 (and 2), so its exit leaves no other copy
    // holding the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    auto pid = spawn(argv, options, {fds[1], mergeStderr});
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
        // A poll timeout loops back; the next pass finds no time left and sets timedOut.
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
    // The output has ended, but the child may still be running. It gets the time that is left and
    // is then killed, as when a read times out.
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
    // Resolving links and dot parts lets a relative or linked path match the resolved /proc exe
    // target; on error the path is compared as given.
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

// Returns whether every pid ended: SIGTERM first, then SIGKILL to those left once grace is over,
// then up to 5 s more, checking every 5 ms. An empty list returns true at once.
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

#include "crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

namespace app {
namespace {

// Everything the handler needs is ready before a crash: it may only make
// async-signal-safe calls.
char g_reportPath[4096];
std::atomic<bool> g_handling{false};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// The handler's own stack, for faults that come from an overflowed one.
alignas(16) char g_altStack[64 * 1024];

void put(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= size_t(n);
    }
}

// Digits of value in base 10 or 16, into a caller's buffer.
const char* number(unsigned long long value, unsigned base, char (&buffer)[32]) {
    char* end = buffer + sizeof(buffer) - 1;
    *end = '\0';
    char* p = end;
    do {
        *--p = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && p > buffer);
    return p;
}

void field(int fd, const char* name, unsigned long long value, unsigned base = 10) {
    char digits[32];
    put(fd, name);
    if (base == 16) put(fd, "0x");
    put(fd, number(value, base, digits));
    put(fd, "\n");
}

const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
    }
    return "?";
}

void copyFile(int to, const char* path) {
    const int from = ::open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(from, buffer, sizeof(buffer))) > 0) {
        if (::write(to, buffer, size_t(n)) != n) break;
    }
    ::close(from);
}

void crashDumpFilter(int sig, siginfo_t* info, void*) {
    if (g_handling.exchange(true)) {
        // Another thread is writing the report; it ends the process.
        for (;;) ::pause();
    }
    const int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        put(fd, "Belkara_Quindle_ZUZU crash report\n");
        put(fd, "signal: ");
        put(fd, signalName(sig));
        put(fd, "\n");
        field(fd, "number: ", unsigned(sig));
        const int code = info ? info->si_code : 0;
        put(fd, code < 0 ? "code: -" : "code: ");
        field(fd, "", static_cast<unsigned long long>(code < 0 ? -code : code));
        field(fd, "address: ", reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
        field(fd, "process: ", static_cast<unsigned long long>(::getpid()));
        field(fd, "thread: ", static_cast<unsigned long long>(::syscall(SYS_gettid)));
        put(fd, "stack:\n");
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        put(fd, "memory map:\n");
        copyFile(fd, "/proc/self/maps");
        ::close(fd);
    }
    // The handler was reset on entry: the signal now ends the process with
    // its default action once the handler returns.
    ::raise(sig);
}

}  // namespace

CrashHandlerHolder installCrashHandler(bool normalDump, const std::filesystem::path& reportFile) {
    std::error_code ec;
    const std::filesystem::path path =
        reportFile.empty() ? std::filesystem::current_path(ec) / "debug.dmp" : reportFile;
    const std::string text = path.string();
    std::strncpy(g_reportPath, text.c_str(), sizeof(g_reportPath) - 1);

    // backtrace() loads its unwinder on first use; that must not happen in
    // the handler.
    void* frame[1];
    ::backtrace(frame, 1);

    if (!normalDump) {
        rlimit core{};
        if (::getrlimit(RLIMIT_CORE, &core) == 0) {
            core.rlim_cur = core.rlim_max;
            ::setrlimit(RLIMIT_CORE, &core);
        }
    }

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = crashDumpFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) ::sigaction(sig, &action, nullptr);
    return CrashHandlerHolder{};
}

}  // namespace app

// Tests of files a user cannot read, or of what a user may not do to others'
// files: root reads every file whatever its mode, and replaces others' files
// in a sticky folder, so the test's work runs in a child process that has
// given up the capabilities that let it (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH; CAP_FOWNER). Others have none to give up.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <initializer_list>

// Runs work in a child without the capabilities caps; its result is the
// child's exit code (-1 when the child did not end normally, 99 when the
// capabilities could not be dropped).
inline int runWithoutCapabilities(std::initializer_list<int> caps,
                                  const std::function<int()>& work) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        alarm(60);  // a child that hangs fails the test instead
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) _exit(99);
        for (int cap : caps) data[cap / 32].effective &= ~(1u << (cap % 32));
        if (syscall(SYS_capset, &header, data) != 0) _exit(99);
        _exit(work());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Runs work in a child without the read override.
inline int runWithoutReadOverride(const std::function<int()>& work) {
    return runWithoutCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}, work);
}

// A test's stand-in for another program of the suite: the body runs in a
// forked child (its own objects, its own file descriptions of every lock it
// opens) and its answer text comes back through a pipe.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// The body's answer; "child failed" when the child did not end with exit 0.
inline std::string AnswerOfAnotherProcess(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(fds[0]);
        const std::string answer = body();
        size_t written = 0;
        while (written < answer.size()) {
            const ssize_t n = write(fds[1], answer.data() + written, answer.size() - written);
            if (n <= 0) _exit(1);
            written += size_t(n);
        }
        _exit(0);  // none of the parent's exit handlers
    }
    close(fds[1]);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return answer;
}

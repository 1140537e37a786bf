// A test's stand-in for another program of the suite: a forked child (its
// own objects, its own file descriptions of every lock it opens) that answers
// a text through a pipe, holds something while the test goes on, or runs
// until it is killed; and which processes hold a file open.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// A child that holds what hold() took (an object that is true when taken)
// until this object goes.
class AnotherProcessHolding {
  public:
    template <class Hold>
    explicit AnotherProcessHolding(Hold hold) {
        int taken[2];
        if (pipe(taken) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(taken[0]);
            close(release_[1]);
            const auto held = hold();
            const char said = held ? '1' : '0';
            char ignored;
            if (write(taken[1], &said, 1) != 1 || read(release_[0], &ignored, 1) < 0) _exit(1);
            _exit(0);
        }
        close(taken[1]);
        close(release_[0]);
        char said = 0;
        taken_ = pid_ > 0 && read(taken[0], &said, 1) == 1 && said == '1';
        close(taken[0]);
    }
    ~AnotherProcessHolding() {
        close(release_[1]);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    AnotherProcessHolding(const AnotherProcessHolding&) = delete;
    AnotherProcessHolding& operator=(const AnotherProcessHolding&) = delete;
    bool taken() const { return taken_; }

  private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool taken_ = false;
};

// A child that runs body until it ends or is killed; killed at scope end.
class AnotherProcessRunning {
  public:
    explicit AnotherProcessRunning(const std::function<void()>& body) {
        pid_ = fork();
        if (pid_ == 0) {
            body();
            _exit(0);  // none of the parent's exit handlers
        }
    }
    ~AnotherProcessRunning() { Kill(); }
    AnotherProcessRunning(const AnotherProcessRunning&) = delete;
    AnotherProcessRunning& operator=(const AnotherProcessRunning&) = delete;
    pid_t pid() const { return pid_; }
    // Ends it as kill -9 does, and reaps it.
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// The processes (this one left out) that hold the file of this device and
// inode open, by any name or none.
inline std::vector<pid_t> ProcessesHoldingFile(dev_t device, ino_t inode) {
    std::vector<pid_t> holders;
    DIR* proc = opendir("/proc");
    if (!proc) return holders;
    while (const dirent* p = readdir(proc)) {
        const pid_t pid = pid_t(atoi(p->d_name));
        if (pid <= 0 || pid == getpid()) continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* open = opendir(fds.c_str());
        if (!open) continue;  // gone meanwhile
        bool holds = false;
        while (const dirent* f = readdir(open)) {
            struct stat st {};
            if (f->d_name[0] != '.' && stat((fds + "/" + f->d_name).c_str(), &st) == 0 &&
                st.st_dev == device && st.st_ino == inode)
                holds = true;
        }
        closedir(open);
        if (holds) holders.push_back(pid);
    }
    closedir(proc);
    return holders;
}

// Whether a file in a folder of volume is held open by a process other than
// this one and besides: a program's child at work on it. Sets file to it.
inline bool FileInAFolderHeldBesides(const std::filesystem::path& volume, pid_t besides,
                                     struct stat& file) {
    std::error_code ec;
    for (const auto& folder : std::filesystem::directory_iterator(volume, ec)) {
        for (const auto& test : std::filesystem::directory_iterator(folder.path(), ec)) {
            if (::stat(test.path().c_str(), &file) != 0) continue;
            for (pid_t holder : ProcessesHoldingFile(file.st_dev, file.st_ino)) {
                if (holder != besides) return true;
            }
        }
    }
    return false;
}

// Whether done() came true within timeout, asked every 10 ms.
inline bool ComesTrueWithin(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Test helper: a FUSE file system served by a child process of the test,
// its files held in memory, whose writes answer as the test says: all of
// what was asked, a part, nothing, or an errno, as a FUSE driver or a network
// file system may. Files are opened for direct I/O, so each write reaches the
// server as the caller made it. Mounted in the test process's own mount
// namespace (as MountedImage's are), taken off at scope end. The server is a
// process, not a thread: should the test die with a request unanswered, the
// server dies with it and the request fails, where a thread of its own could
// never answer it and would hold the dying test for good.
#pragma once

#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport/mounted_image.h"

class AnsweringVolume {
  public:
    // How the writes answer: the first of answers answers the first write
    // from now on, and so on, the last every write after it; an answer is the
    // bytes taken (at most what was asked; kAll), kHalf (half of it), or an errno
    // negated. From stopAt's write on (counted so, 0 never) stop() is set.
    // Past 300 writes every one fails (EIO): a writer that takes nothing for
    // progress fails its test rather than spinning.
    static constexpr int64_t kAll = INT64_MAX - 1;
    static constexpr int64_t kHalf = INT64_MAX;
    static constexpr int kMaxAnswers = 4;
    struct Answers {
        int64_t answers[kMaxAnswers] = {kAll};
        int count = 1;
        int stopAt = 0;
    };

    explicit AnsweringVolume(const std::filesystem::path& mountPoint) : root_(mountPoint) {
        if (geteuid() != 0) {
            whyNot_ = "mounting needs root";
            return;
        }
        MountedImage::ownMounts();
        std::filesystem::create_directories(root_);
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        if (fd_ < 0 || stop_ < 0) {
            whyNot_ = std::string("/dev/fuse: ") + std::strerror(errno);
            return;
        }
        const std::string options =
            "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("answering", root_.c_str(), "fuse.answering", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0) {
            whyNot_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        void* block = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                             MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            whyNot_ = std::string("mmap: ") + std::strerror(errno);
            return;
        }
        shared_ = new (block) Shared;
        const pid_t parent = ::getpid();
        server_ = ::fork();
        if (server_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() == parent) serve();
            ::_exit(0);
        }
        // The server's descriptor alone keeps the connection: when it ends,
        // what waits on it fails.
        ::close(fd_);
        fd_ = -1;
        if (server_ < 0) whyNot_ = std::string("fork: ") + std::strerror(errno);
    }

    ~AnsweringVolume() {
        if (server_ > 0) {
            const uint64_t one = 1;
            static_cast<void>(::write(stop_, &one, sizeof one));
            int status = 0;
            while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (fd_ >= 0) ::close(fd_);
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
        if (stop_ >= 0) ::close(stop_);
        if (shared_) ::munmap(shared_, sizeof(Shared));
    }

    AnsweringVolume(const AnsweringVolume&) = delete;
    AnsweringVolume& operator=(const AnsweringVolume&) = delete;

    bool mounted() const { return mounted_ && server_ > 0; }
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& root() const { return root_; }

    // Counted from now on.
    void answerWrites(const Answers& answers) {
        shared_->answers = answers;
        shared_->answered = 0;
        shared_->stop = 0;
    }
    int writesSeen() const { return shared_->writes; }
    // Shared with the server, which sets it.
    const std::atomic<char>* stop() const { return &shared_->stop; }
    // How many files it holds.
    int files() const { return shared_->files; }

  private:
    struct Node {
        std::string name;
        uint64_t size = 0;
        uint32_t mode = 0;
        uint64_t mtime = 0;
    };

    // What the test and the server share.
    struct Shared {
        Answers answers;
        std::atomic<int> answered{0};
        std::atomic<int> writes{0};
        std::atomic<int> files{0};
        std::atomic<char> stop{0};
    };

    void serve() {
        std::vector<char> buffer(kMaxWrite + 4096);
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof in);
            handle(in, buffer.data() + sizeof in);
        }
    }

    int64_t answerTo(size_t size) {
        const Answers& a = shared_->answers;
        const int index = shared_->answered++;
        if (a.stopAt > 0 && index + 1 >= a.stopAt) shared_->stop = 1;
        if (index >= 300) return -EIO;
        const int64_t answer = a.answers[std::min(index, std::max(a.count, 1) - 1)];
        return answer == kHalf ? static_cast<int64_t>(size / 2)
                               : std::min<int64_t>(answer, static_cast<int64_t>(size));
    }

    void reply(const fuse_in_header& in, int error, const void* a = nullptr, size_t aSize = 0,
               const void* b = nullptr, size_t bSize = 0) {
        fuse_out_header out{};
        out.unique = in.unique;
        out.error = -error;
        iovec parts[3] = {
            {&out, sizeof out}, {const_cast<void*>(a), aSize}, {const_cast<void*>(b), bSize}};
        out.len = static_cast<uint32_t>(sizeof out + aSize + bSize);
        static_cast<void>(::writev(fd_, parts, 3));
    }
    template <typename T>
    void reply(const fuse_in_header& in, const T& body) {
        reply(in, 0, &body, sizeof body);
    }

    fuse_attr attrOf(uint64_t id) const {
        fuse_attr a{};
        a.ino = id;
        a.nlink = 1;
        a.blksize = 4096;
        if (id == FUSE_ROOT_ID) {
            a.mode = S_IFDIR | 0755;
            a.nlink = 2;
            return a;
        }
        const Node& node = nodes_.at(id);
        a.size = node.size;
        a.blocks = (node.size + 511) / 512;
        a.mode = S_IFREG | (node.mode & 07777);
        a.mtime = a.atime = a.ctime = node.mtime;
        return a;
    }

    fuse_entry_out entryOf(uint64_t id) const {
        fuse_entry_out e{};
        e.nodeid = id;
        e.attr = attrOf(id);
        return e;
    }

    void handle(const fuse_in_header& in, const char* arg) {
        switch (in.opcode) {
            case FUSE_INIT: {
                const auto* init = reinterpret_cast<const fuse_init_in*>(arg);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = init->max_readahead;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.max_write = kMaxWrite;
                out.time_gran = 1;
                return reply(in, out);
            }
            case FUSE_LOOKUP: {
                const auto found = byName_.find(arg);
                if (in.nodeid != FUSE_ROOT_ID || found == byName_.end()) return reply(in, ENOENT);
                return reply(in, entryOf(found->second));
            }
            case FUSE_GETATTR: {
                if (in.nodeid != FUSE_ROOT_ID && nodes_.count(in.nodeid) == 0)
                    return reply(in, ENOENT);
                fuse_attr_out out{};
                out.attr = attrOf(in.nodeid);
                return reply(in, out);
            }
            case FUSE_SETATTR: {
                const auto* set = reinterpret_cast<const fuse_setattr_in*>(arg);
                const auto node = nodes_.find(in.nodeid);
                if (node == nodes_.end()) return reply(in, EPERM);
                if (set->valid & FATTR_SIZE) node->second.size = set->size;
                if (set->valid & FATTR_MODE) node->second.mode = set->mode;
                if (set->valid & FATTR_MTIME) node->second.mtime = set->mtime;
                fuse_attr_out out{};
                out.attr = attrOf(in.nodeid);
                return reply(in, out);
            }
            case FUSE_CREATE: {
                const auto* create = reinterpret_cast<const fuse_create_in*>(arg);
                const std::string name = arg + sizeof *create;
                if (byName_.count(name) != 0) return reply(in, EEXIST);
                const uint64_t id = next_++;
                nodes_[id] = Node{name, 0, create->mode, 0};
                byName_[name] = id;
                ++shared_->files;
                const fuse_entry_out entry = entryOf(id);
                fuse_open_out open{};
                open.open_flags = FOPEN_DIRECT_IO;
                return reply(in, 0, &entry, sizeof entry, &open, sizeof open);
            }
            case FUSE_OPEN: {
                fuse_open_out open{};
                open.open_flags = FOPEN_DIRECT_IO;
                return reply(in, open);
            }
            case FUSE_WRITE: {
                const auto* write = reinterpret_cast<const fuse_write_in*>(arg);
                ++shared_->writes;
                const int64_t taken = answerTo(write->size);
                if (taken < 0) return reply(in, static_cast<int>(-taken));
                const auto node = nodes_.find(in.nodeid);
                if (node != nodes_.end())
                    node->second.size =
                        std::max<uint64_t>(node->second.size, write->offset + taken);
                fuse_write_out out{};
                out.size = static_cast<uint32_t>(taken);
                return reply(in, out);
            }
            case FUSE_READ:
                return reply(in, 0);  // the data is not kept: every file reads empty
            case FUSE_UNLINK: {
                const auto found = byName_.find(arg);
                if (found == byName_.end()) return reply(in, ENOENT);
                nodes_.erase(found->second);
                byName_.erase(found);
                --shared_->files;
                return reply(in, 0);
            }
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                out.st.blocks = out.st.bfree = out.st.bavail = uint64_t{1} << 20;
                out.st.files = out.st.ffree = 1000;
                out.st.bsize = out.st.frsize = 4096;
                out.st.namelen = 255;
                return reply(in, out);
            }
            case FUSE_FLUSH:
            case FUSE_RELEASE:
            case FUSE_FSYNC:
                return reply(in, 0);
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                return;  // answered by no reply
            default:
                return reply(in, ENOSYS);
        }
    }

    static constexpr uint32_t kMaxWrite = 128 * 1024;

    std::filesystem::path root_;
    std::string whyNot_;
    int fd_ = -1;
    int stop_ = -1;
    bool mounted_ = false;
    pid_t server_ = -1;
    Shared* shared_ = nullptr;
    // The server's own.
    std::map<uint64_t, Node> nodes_;
    std::map<std::string, uint64_t> byName_;
    uint64_t next_ = FUSE_ROOT_ID + 1;
};

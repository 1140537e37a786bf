// Test helper: a read-only folder of files served by the test itself through
// FUSE, where a read of one chosen file waits until the test lets it through.
// A program that copies the folder stops at that file, in the middle of its
// work, for as long as the test needs, and the test knows when it got there.
// Mounted with fusermount3 (no root needed; "auto_unmount": a test that dies
// leaves no mount behind); unmounted at scope end, the waiting read let
// through first.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The tree in nodes_ is built once in the constructor and is only read after that, by the server
// thread. The server thread and the test's thread share only open_ and pending_, which mutex_
// guards.
class GatedFolder {
  public:
    // files: relative path ("Music/song.ogg") -> content; gated: the one
    // whose reads wait.
    GatedFolder(const std::filesystem::path& mountPoint,
                const std::map<std::string, std::string>& files, const std::string& gated)
        : mountPoint_(mountPoint) {
        // Index 0 is a placeholder so that a node's id equals its index in nodes_. Because of it,
        // child() can return 0 for "none" and known() refuses id 0.
        nodes_.push_back(Node{});  // node ids start at 1, the root
        // Index 1 is FUSE_ROOT_ID: a folder with parent 0 and an empty name.
        nodes_.push_back(Node{0, "", true, {}, {}});
        // Each path is walked part by part, and a folder made for an earlier path is reused. For
        // "Music/a.ogg" then "Music/b.ogg", the second finds Music at id 2 and only adds b.ogg, as
        // id 4, to Music's children.
        for (const auto& [path, content] : files) {
            uint64_t parent = FUSE_ROOT_ID;
            const std::filesystem::path relative(path);
            for (auto part = relative.begin(); part != relative.end(); ++part) {
                // Only the last part becomes a file holding the content; every part before it
                // becomes a folder.
                const bool last = std::next(part) == relative.end();
                uint64_t found = child(parent, part->string());
                if (!found) {
                    found = nodes_.size();
                    nodes_.push_back(Node{parent, part->string(), !last, last ? content : "", {}});
                    nodes_[parent].children.push_back(found);
                }
                parent = found;
            }
            // When no path equals gated, gated_ stays 0. A read of node 0 is refused by known()
            // before the gate is checked, so then no read is ever held.
            if (path == gated) gated_ = parent;
        }
        mount();
        // The server thread starts only once the device is in hand. Without it, mounted() is false
        // and whyNot_ holds the reason.
        if (fd_ >= 0) server_ = std::thread([this] { serve(); });
    }

    ~GatedFolder() {
        // Any held read is answered before stopping; otherwise its reader would stay blocked in
        // the kernel. The join relies on serve() seeing stopping_ within its 100 ms poll.
        open();
        stopping_ = true;
        if (server_.joinable()) server_.join();
        // The connection ends with the device; the helper unmounts once the
        // socket closes.
        if (fd_ >= 0) ::close(fd_);
        if (comm_ >= 0) ::close(comm_);
        // Waits at most about 5 s (500 × 10 ms) for the helper to end once the socket is closed,
        // and reaps it if it does.
        for (int i = 0; helper_ > 0 && i < 500; ++i) {
            if (::waitpid(helper_, nullptr, WNOHANG) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    GatedFolder(const GatedFolder&) = delete;
    GatedFolder& operator=(const GatedFolder&) = delete;

    bool mounted() const { return fd_ >= 0; }
    const std::string& whyNot() const { return whyNot_; }

    // Until a read of the gated file waits; false when none came in time.
    bool reached(std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate returns true at once when a read is already held. After open() has emptied
        // pending_, a new call waits again until the deadline.
        return waiting_.wait_for(lock, deadline, [this] { return !pending_.empty(); });
    }

    // Lets the reads of the gated file through: those waiting and any after.
    void open() {
        // Replies are written after the lock is released. Because open_ is set under the same lock
        // as the swap, a later read in handle() is answered directly and is never queued behind
        // this swap.
        std::vector<Read> pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
            pending.swap(pending_);
        }
        for (const Read& r : pending) answerRead(r);
    }

  private:
    struct Node {
        uint64_t parent = 0;
        std::string name;
        bool folder = false;
        std::string content;
        std::vector<uint64_t> children;
    };
    struct Read {
        // unique is the request id that the reply must carry. offset and size are copied out
        // because serve() reuses its buffer for the next request.
        uint64_t unique, node, offset;
        uint32_t size;
    };

    // Sent as entry and attribute validity, so the kernel keeps lookups and attributes for an hour
    // instead of asking again.
    static constexpr uint64_t kValidSeconds = 3600;  // nothing here changes

    // A linear search of one folder's children. A result of 0 is unambiguous because no real node
    // has id 0.
    uint64_t child(uint64_t parent, const std::string& name) const {
        for (uint64_t c : nodes_[parent].children) {
            if (nodes_[c].name == name) return c;
        }
        return 0;
    }

    // Through fusermount3, which hands the device over a socket.
    void mount() {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            whyNot_ = "no /dev/fuse to use";
            return;
        }
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
            whyNot_ = std::string("socketpair: ") + std::strerror(errno);
            return;
        }
        comm_ = pair[0];
        // (Only the other end is the helper's: it unmounts when this one closes.)
        ::fcntl(comm_, F_SETFD, FD_CLOEXEC);
        // fusermount3 finds its end of the socket through _FUSE_COMMFD; pair[1] has no FD_CLOEXEC,
        // so the helper inherits it under that number.
        std::vector<std::string> env{"_FUSE_COMMFD=" + std::to_string(pair[1])};
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string options = "ro,nosuid,nodev,fsname=gated,subtype=gated,auto_unmount";
        std::string at = mountPoint_.string();
        std::string program = "fusermount3", dashes = "--", o = "-o";
        char* argv[] = {program.data(), o.data(),  options.data(),
                        dashes.data(),  at.data(), nullptr};
        std::filesystem::create_directories(mountPoint_);
        const int spawned =
            ::posix_spawnp(&helper_, program.c_str(), nullptr, nullptr, argv, envp.data());
        ::close(pair[1]);
        if (spawned != 0) {
            helper_ = -1;
            whyNot_ = "fusermount3 cannot be started: " + std::string(std::strerror(spawned));
            return;
        }
        // The device arrives as SCM_RIGHTS ancillary data beside one ordinary byte, and becomes a
        // new descriptor in this process.
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got;
        do {
            got = ::recvmsg(comm_, &message, 0);
        } while (got < 0 && errno == EINTR);
        // Both an error and an end of stream (got 0) leave no header, and are reported as a failed
        // mount.
        const cmsghdr* header = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
        if (!header || header->cmsg_type != SCM_RIGHTS) {
            whyNot_ = "fusermount3 did not mount " + at;
            return;
        }
        std::memcpy(&fd_, CMSG_DATA(header), sizeof fd_);
    }

    void serve() {
        // Each read of the device returns one whole request, so the buffer must hold the largest
        // one; 256 KiB is above the 128 KiB max_write plus its header.
        std::vector<char> buffer(256 * 1024);
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            // The 100 ms timeout bounds how long a set stopping_ goes unseen.
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            // ENOENT means the kernel dropped a request before it was read, so the loop moves on
            // to the next one.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // unmounted
            handle(*reinterpret_cast<const fuse_in_header*>(buffer.data()),
                   buffer.data() + sizeof(fuse_in_header));
        }
    }

    void reply(uint64_t unique, int error, const void* data = nullptr, size_t size = 0) {
        fuse_out_header out{};
        // error is a positive errno, sent negated. On error, the payload is dropped and len covers
        // only the header: ENOENT gives len 16 and error -2.
        out.len = static_cast<uint32_t>(sizeof out + (error ? 0 : size));
        out.error = -error;
        out.unique = unique;
        iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(data), error ? 0 : size}};
        (void)!::writev(fd_, parts, 2);
    }

    fuse_attr attrOf(uint64_t id) const {
        const Node& node = nodes_[id];
        fuse_attr a{};
        a.ino = id;
        a.size = node.content.size();
        // Counted in 512-byte units, rounded up: 1000 bytes gives 2.
        a.blocks = (a.size + 511) / 512;
        a.atime = a.mtime = a.ctime = 1704067200;  // 2024-01-01
        a.mode = node.folder ? S_IFDIR | 0755 : S_IFREG | 0644;
        a.nlink = node.folder ? 2 : 1;
        a.uid = ::geteuid();
        a.gid = ::getegid();
        a.blksize = 4096;
        return a;
    }

    // Real nodes have ids from 1 through nodes_.size() - 1.
    bool known(uint64_t id) const { return id >= FUSE_ROOT_ID && id < nodes_.size(); }

    void answerRead(const Read& r) {
        const std::string& content = nodes_[r.node].content;
        // Both values are clamped to the content. With 10 bytes, offset 8 and size 4096 give 2
        // bytes; offset 20 gives an empty reply, which the reader sees as end of file.
        const size_t from = std::min<size_t>(r.offset, content.size());
        const size_t size = std::min<size_t>(r.size, content.size() - from);
        reply(r.unique, 0, content.data() + from, size);
    }

    void handle(const fuse_in_header& in, const char* arg) {
        const uint64_t id = in.nodeid;
        switch (in.opcode) {
            case FUSE_INIT: {
                const auto& init = *reinterpret_cast<const fuse_init_in*>(arg);
                // Only the major version must match; the minor version sent back is the one this
                // header was built with.
                if (init.major != FUSE_KERNEL_VERSION) return reply(in.unique, EPROTO);
                fuse_init_out out{};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                out.max_readahead = init.max_readahead;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.max_write = 128 * 1024;
                out.time_gran = 1;
                return reply(in.unique, 0, &out, sizeof out);
            }
            case FUSE_LOOKUP: {
                // For a lookup, arg is the null-terminated name sought in folder id.
                const uint64_t found = known(id) ? child(id, arg) : 0;
                if (!found) return reply(in.unique, ENOENT);
                fuse_entry_out out{};
                out.nodeid = found;
                out.generation = 1;
                out.entry_valid = out.attr_valid = kValidSeconds;
                out.attr = attrOf(found);
                return reply(in.unique, 0, &out, sizeof out);
            }
            case FUSE_GETATTR: {
                if (!known(id)) return reply(in.unique, ENOENT);
                fuse_attr_out out{};
                out.attr_valid = kValidSeconds;
                out.attr = attrOf(id);
                return reply(in.unique, 0, &out, sizeof out);
            }
            case FUSE_OPEN:
            case FUSE_OPENDIR: {
                if (!known(id)) return reply(in.unique, ENOENT);
                // Opening a folder as a file gets EISDIR, and listing a file gets ENOTDIR.
                if (nodes_[id].folder != (in.opcode == FUSE_OPENDIR)) {
                    return reply(in.unique, nodes_[id].folder ? EISDIR : ENOTDIR);
                }
                // The handle is left 0; later requests are served by node id alone.
                fuse_open_out out{};
                return reply(in.unique, 0, &out, sizeof out);
            }
            case FUSE_READ: {
                const auto& read = *reinterpret_cast<const fuse_read_in*>(arg);
                if (!known(id) || nodes_[id].folder) return reply(in.unique, EISDIR);
                const Read r{in.unique, id, read.offset, read.size};
                // A held read gets no reply, so the kernel keeps its reader blocked until open()
                // answers it. notify_all wakes reached().
                if (id == gated_) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    if (!open_) {
                        pending_.push_back(r);
                        waiting_.notify_all();
                        return;
                    }
                }
                return answerRead(r);
            }
            case FUSE_READDIR: {
                const auto& read = *reinterpret_cast<const fuse_read_in*>(arg);
                if (!known(id) || !nodes_[id].folder) return reply(in.unique, ENOTDIR);
                std::vector<std::pair<uint64_t, std::string>> entries{
                    {id, "."}, {id == FUSE_ROOT_ID ? id : nodes_[id].parent, ".."}};
                for (uint64_t c : nodes_[id].children) entries.emplace_back(c, nodes_[c].name);
                std::vector<char> out;
                // read.offset indexes entries, because each entry's off is i + 1. If three entries
                // fit, they carry off 1 to 3, and the next call, with offset 3, starts at
                // entries[3].
                for (size_t i = read.offset; i < entries.size(); ++i) {
                    const std::string& name = entries[i].second;
                    fuse_dirent d{};
                    d.ino = entries[i].first;
                    d.off = i + 1;
                    d.namelen = static_cast<uint32_t>(name.size());
                    d.type = nodes_[d.ino].folder ? DT_DIR : DT_REG;
                    const size_t size = FUSE_DIRENT_SIZE(&d);
                    // An entry that does not fit ends this reply; a reply with no entries ends the
                    // listing.
                    if (out.size() + size > read.size) break;
                    const size_t at = out.size();
                    // FUSE_DIRENT_SIZE pads the name to an 8-byte boundary, and resize zero-fills
                    // that padding.
                    out.resize(at + size, 0);
                    std::memcpy(out.data() + at, &d, FUSE_NAME_OFFSET);
                    std::memcpy(out.data() + at + FUSE_NAME_OFFSET, name.data(), name.size());
                }
                return reply(in.unique, 0, out.data(), out.size());
            }
            case FUSE_STATFS: {
                fuse_statfs_out out{};
                out.st.bsize = out.st.frsize = 4096;
                out.st.namelen = 255;
                return reply(in.unique, 0, &out, sizeof out);
            }
            case FUSE_RELEASE:
            case FUSE_RELEASEDIR:
            case FUSE_FLUSH:
            case FUSE_ACCESS:
            case FUSE_DESTROY:
                return reply(in.unique, 0);
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                return;  // no answer is awaited
            default:
                return reply(in.unique, ENOSYS);
        }
    }

    std::filesystem::path mountPoint_;
    std::vector<Node> nodes_;
    uint64_t gated_ = 0;
    // The FUSE device; -1 until fusermount3 hands it over. mounted() tests it.
    int fd_ = -1;
    int comm_ = -1;
    pid_t helper_ = -1;
    std::string whyNot_;
    std::thread server_;
    // Atomic because the server thread polls it while the destructor sets it.
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable waiting_;
    std::vector<Read> pending_;
    // Once true, it stays true: every read of the gated file is answered at once.
    bool open_ = false;
};

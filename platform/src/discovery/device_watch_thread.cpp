/*
 * Runs a DeviceWatch on its own thread and calls the callback once for each event. The thread
 * polls the watch's descriptor together with an eventfd. The destructor writes to the eventfd to
 * stop the thread and then joins it. If the watch, the callback or the eventfd is missing, no
 * thread starts and no events are reported.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/device_watch.h"

namespace platform {

struct DeviceWatchThread::Impl {
    std::unique_ptr<DeviceWatch> watch;
    Callback callback;
    int stopFd = -1;
    std::thread thread;

    void run() {
        pollfd fds[2] = {{watch->fd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            // A stop signal, or any poll failure other than EINTR, ends the thread.
            if (n < 0 || fds[1].revents) return;
            // An error or hangup on the watch descriptor with no readable data also ends the
            // thread, instead of looping on it.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL) && !(fds[0].revents & POLLIN))
                return;
            for (const auto& e : watch->takeEvents()) callback(e);
        }
    }
};

DeviceWatchThread::DeviceWatchThread(std::unique_ptr<DeviceWatch> watch, Callback callback)
    : impl_(std::make_unique<Impl>()) {
    impl_->watch = std::move(watch);
    impl_->callback = std::move(callback);
    impl_->stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (impl_->watch && impl_->callback && impl_->stopFd >= 0)
        impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

DeviceWatchThread::~DeviceWatchThread() {
    if (impl_->thread.joinable()) {
        const uint64_t one = 1;
        while (::write(impl_->stopFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
        impl_->thread.join();
    }
    if (impl_->stopFd >= 0) ::close(impl_->stopFd);
}

}  // namespace platform

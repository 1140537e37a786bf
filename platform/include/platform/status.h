// Outcome of a platform call: a system error value (errno numbering) and a short
// text for logs. Errors are values; nothing here throws.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace platform {

struct Status {
    int error = 0;        // 0 = done; else an errno value (EIO, ENODEV, EBUSY, ENOTSUP, ...)
    std::string message;  // what failed, for logs; may be empty

    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }

    static Status success() { return {}; }
    static Status failure(int error, std::string message = {}) {
        return {error != 0 ? error : EIO, std::move(message)};
    }
};

// A value or the reason there is none.
template <class T>
struct Result {
    T value{};
    Status status;

    bool ok() const { return status.ok(); }
    explicit operator bool() const { return ok(); }

    static Result of(T v) { return {std::move(v), {}}; }
    static Result failure(int error, std::string message = {}) {
        return {T{}, Status::failure(error, std::move(message))};
    }
    static Result failure(Status s) { return {T{}, std::move(s)}; }
};

}  // namespace platform

// Outcome of a call: a failure code and a short text for logs. It is the one
// failure type inside this tree's libraries; where the system defines a form
// of its own (an interface's int code, a JSON "ErrorCode", a session's
// LastError), that form is filled from a Status at that interface and
// nowhere else. Errors are values; nothing here throws.
//
// What `error` counts in is the layer's to say, in the comment of the call:
// - the platform layer, and code that passes its failures on, carry errno
//   values (EIO, ENODEV, EBUSY, ENOTSUP, ...);
// - a library with codes of its own carries those: the device libraries'
//   100xxx and 200xxx, the plugin's and the router's 300xxx.
// The two never meet (errno values stay far below kFirstLibraryCode), so a
// layer that passes on both can tell them apart with isLibraryCode(). A
// layer whose own numbering lies in the errno range (the synchronisation
// walk's Windows codes) carries only that one, never errno values beside it.
// An outcome that is not a failure (a firmware written, an answer that says
// "nothing to do") is a Result's value, never a non-zero error.
#pragma once

#include <cerrno>
#include <string>
#include <utility>

namespace platform {

// The libraries' own codes start here; errno values lie below it.
inline constexpr int kFirstLibraryCode = 100000;

struct Status {
    int error = 0;        // 0 = done; else an errno value or the layer's own code (above)
    std::string message;  // what failed, for logs; may be empty

    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
    bool isLibraryCode() const { return error >= kFirstLibraryCode; }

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

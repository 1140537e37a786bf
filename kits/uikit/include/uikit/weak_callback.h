// Weak callbacks: a callback bound to an owner is skipped once the owner is gone.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace ui {

struct WeakFlag {};

// Base of every object that hands out callbacks bound to its lifetime. The
// flag dies with the object; copies of the callback check it before running.
class SupportWeakCallback {
  public:
    SupportWeakCallback() : flag_(std::make_shared<WeakFlag>()) {}
    SupportWeakCallback(const SupportWeakCallback&) : flag_(std::make_shared<WeakFlag>()) {}
    SupportWeakCallback& operator=(const SupportWeakCallback&) { return *this; }
    virtual ~SupportWeakCallback() = default;

    std::weak_ptr<WeakFlag> GetWeakFlag() const { return flag_; }

    // Wraps f so that it runs only while this object lives; an expired call
    // returns a value-initialised result (false for event handlers).
    template <typename F>
    auto ToWeakCallback(F f) const {
        return BindWeak(flag_, std::move(f));
    }

    template <typename F>
    static auto BindWeak(std::weak_ptr<WeakFlag> flag, F f) {
        return [flag = std::move(flag), f = std::move(f)](auto&&... args) {
            using R = decltype(f(std::forward<decltype(args)>(args)...));
            if (flag.expired()) {
                if constexpr (std::is_void_v<R>) {
                    return;
                } else {
                    return R{};
                }
            }
            return f(std::forward<decltype(args)>(args)...);
        };
    }

  protected:
    // Lets a subclass expire every callback handed out so far.
    void ResetWeakFlag() { flag_ = std::make_shared<WeakFlag>(); }

  private:
    std::shared_ptr<WeakFlag> flag_;
};

// A flag of its own that can be cancelled, for timers and steps that must
// stop before their owner dies.
class WeakCallbackFlag : public SupportWeakCallback {
  public:
    void Cancel() { ResetWeakFlag(); }
};

}  // namespace ui

// Drive work kept off the UI thread: a page's controls that would start more
// drive work (or change what the work reads) are disabled while it runs, and
// the result comes back on the UI thread only while the page lives.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "uikit/box.h"
#include "uikit/task.h"

namespace vaultora {

class DriveWork {
  public:
    // controls: the names, in the page, of what waits while work runs.
    void Attach(ui::Box* page, std::vector<QString> controls);

    // Runs work on a worker thread with the controls disabled, then done on
    // the UI thread with its result, unless the page has gone.
    template <typename R>
    void Run(std::function<R()> work, std::function<void(R)> done) {
        auto result = std::make_shared<R>();
        auto enabled = Disable();
        auto finish = page_->ToWeakCallback([this, result, enabled, done = std::move(done)] {
            Restore(enabled);
            done(std::move(*result));
        });
        ui::Task::Run([result, work = std::move(work)] {
            *result = work();
        }).Then([finish](ui::Task) { ui::PostTaskToUi(finish); });
    }
    bool IsBusy() const { return busy_; }

  private:
    using States = std::vector<std::pair<ui::Control*, bool>>;
    States Disable();
    void Restore(const States& states);

    ui::Box* page_ = nullptr;
    std::vector<QString> controls_;
    bool busy_ = false;
};

}  // namespace vaultora

// The format window: the small progress window that formats a drive whose
// password was forgotten. As it opens it starts the job in the background:
// the drive's protection removed, the system made to read the drive again,
// the drive formatted by the tool's formatter in the chosen file system. It
// shows 0, 50, 60 and 100 % and closes itself when the job has ended; the
// record's format-done field then tells the outcome (1 formatted).
#pragma once

#include <functional>
#include <memory>

#include "device/format/filesystem_tools.h"
#include "uikit/task.h"
#include "vaultora/item_data.h"
#include "vaultora/sleeper.h"
#include "window/splash_form.h"

namespace vaultora {

class FormatForm : public SplashForm {
  public:
    // wait: the job's pauses; tools: the file-system tools the formatter runs.
    FormatForm(std::shared_ptr<ItemData> record, platform::Sleeper wait,
               sealcore::FileSystemTools tools = {});

    QString GetWindowClassName() const override { return "Format"; }

    // 1 NTFS, anything else exFAT. Set before the window is created.
    void SetFileSystemChoice(int choice) { fileSystemChoice_ = choice; }

    // The job's body, on a pool thread: false when the drive kept its
    // password or the format failed. progress may be called from any thread.
    static bool FormatTask(ItemData& record, int fileSystemChoice, const platform::Sleeper& wait,
                           const sealcore::FileSystemTools& tools,
                           const std::function<void(int)>& progress);

  protected:
    void InitWindow() override;
    QString InfoTextId() const override { return "STRID_FORMATING"; }
    // The window stays while the job runs: its closing is what tells the page
    // that the format has ended.
    void closeEvent(QCloseEvent* event) override;

  private:
    void StartFormatTask();

    std::shared_ptr<ItemData> record_;
    platform::Sleeper wait_;
    sealcore::FileSystemTools tools_;
    int fileSystemChoice_ = 0;
    ui::Task job_;
};

}  // namespace vaultora

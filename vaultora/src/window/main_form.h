// The tool's main window: logo, language buttons, the page stack with the
// device list at the bottom, and the error, version, agreement and manual boxes.
#pragma once

#include <memory>
#include <vector>

#include "app/tool_services.h"
#include "devices/device_view.h"
#include "platform/device_watch.h"
#include "uikit/window_impl_base.h"

class QSocketNotifier;

namespace vaultora {

// The maker's technical-support page that the version box links to.
inline const char kSupportUrl[] = "https://support.belkara.example";

class MainForm : public ui::WindowImplBase {
  public:
    explicit MainForm(const ToolServices& services);
    ~MainForm() override;

    QString GetWindowClassName() const override { return "Main"; }
    QString GetSkinFolder() const override { return "form"; }
    QString GetSkinFile() const override { return "main.xml"; }

    // Starts a scan of the device list (progress may be empty).
    ui::Task StartScan(ScanProgress progress);
    // Disks or volumes came or went: the device list scans again.
    void OnDeviceChange(const std::vector<platform::DeviceEvent>& events);
    // "zh_CN", "zh_TW" or "en_US": texts, logo, pages and open boxes follow.
    void SwitchLanguage(const QString& language);
    void ShowVersion();
    void ShowDisclaimer();
    void ShowUserManual();
    // Clicks that bubble up to the window; always false.
    bool OnClick(const ui::EventArgs& args);

    DeviceView* GetDeviceView() const { return deviceView_; }
    ui::Box* GetPageStack() const { return container_; }

  protected:
    void InitWindow() override;
    // Closing the main window ends the program.
    void OnClosing() override;

  private:
    void SetLogo();
    void WatchDevices();

    ToolServices services_;

    ui::Control* logo_ = nullptr;
    ui::Box* container_ = nullptr;
    DeviceView* deviceView_ = nullptr;
    ui::Box* versionBox_ = nullptr;
    ui::Box* disclaimerBox_ = nullptr;
    ui::Box* usermanualBox_ = nullptr;
    std::unique_ptr<platform::DeviceWatch> watch_;
    QSocketNotifier* notifier_ = nullptr;  // child of the window
};

}  // namespace vaultora

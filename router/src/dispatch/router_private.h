// The router's state behind its exported class.
#pragma once

#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui_tasks.h"
#include "hubwell/api_router.h"
#include "request_queue.h"
#include "updates/local_firmware_lookup.h"

struct ApiRouter::Private {
    explicit Private(RouterServices s) : services(std::move(s)) {}

    // Remembers the physical number of every serial number a drive list carried.
    void rememberDrive(const std::string& serial, int physicalNumber) {
        std::lock_guard<std::mutex> lock(serialMutex);
        serialNumbers[serial] = physicalNumber;
    }
    std::optional<int> physicalNumberOf(const std::string& serial) {
        std::lock_guard<std::mutex> lock(serialMutex);
        auto it = serialNumbers.find(serial);
        if (it == serialNumbers.end()) return std::nullopt;
        return it->second;
    }

    // A worker's request from before its dispatch until its reply is out.
    void beginDispatch(const QString& method) {
        std::lock_guard<std::mutex> lock(dispatchingMutex);
        dispatching.push_back(method);
    }
    void endDispatch(const QString& method) {
        std::lock_guard<std::mutex> lock(dispatchingMutex);
        auto it = std::find(dispatching.begin(), dispatching.end(), method);
        if (it != dispatching.end()) dispatching.erase(it);
    }
    std::vector<QString> dispatchingNow() {
        std::lock_guard<std::mutex> lock(dispatchingMutex);
        return dispatching;
    }

    RouterServices services;
    QPointer<QWidget> owner;  // owns the pickers; not the router's Qt parent
    RequestQueue queue{3};
    std::unique_ptr<GuiTasks> guiTasks;
    QPointer<QObject> connectedPlugin;
    // Made before the workers start, only read afterwards.
    std::unique_ptr<fwlookup::LocalFirmwareLookup> firmware;
    std::vector<std::thread> workers;

  private:
    std::mutex serialMutex;  // written by every dispatching thread, read on the GUI thread
    std::map<std::string, int> serialNumbers;
    std::mutex dispatchingMutex;  // written by the workers, read on the GUI thread
    std::vector<QString> dispatching;
};

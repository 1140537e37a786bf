// A scripted device object for the plugin's unit tests: every operation logs
// its call and answers what the test put into `answers`; lengthy operations
// call their progress callbacks with the scripted steps and can be held open.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "device/include/InterfaceClass.h"

namespace plugintest {

// A gate a device operation waits at until the test opens it.
class Gate {
  public:
    // Sets the flag under the lock and wakes every waiter, so threads in waitOpen and in
    // waitEntered both recheck their condition.
    void open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Marks the gate entered and wakes waitEntered before blocking. The predicate form of wait
    // returns at once if open() came first and ignores spurious wakeups.
    void waitOpen() {
        std::unique_lock<std::mutex> lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Until an operation stands at the gate.
    void waitEntered() {
        // Blocks until some operation has called waitOpen. The flag is never cleared, so later
        // calls return at once.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return entered_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Nothing resets either flag, so a Gate opens only once.
    bool open_ = false;
    bool entered_ = false;
};

// Every override logs "name(arguments)" and returns answers[name]. Erase, scan, firmware update
// and backup first feed their progress callback each scripted step; all but the firmware update
// can then wait at a gate, and erase, scan and firmware update can throw.
class FakeDevice : public sealcore::InterfaceClass {
  public:
    // Default answers keyed by operation name; tests replace one with set(). getSmartInfo and
    // autoBackupFiles are missing, so they answer "" unless scripted.
    FakeDevice() {
        answers = {
            {"getVersion", "0"},
            {"setTargetPhysicalDisk", "{\"ErrorCode\":0}"},
            {"getLocalDiskInfo", "[{\"PhysicalNumber\":3,\"SerialNo\":\"SN3\",\"IsLock\":0}]"},
            {"getRefreshDiskInfo", "{\"ErrorCode\":0,\"data\":{\"PhysicalNumber\":3}}"},
            {"removeUsbDisk", "{\"ErrorCode\":0}"},
            {"getSmartLogInfo", "{\"ErrorCode\":0,\"data\":[]}"},
            {"getDiskStatus", "{\"ErrorCode\":0,\"IsLock\":0}"},
            {"loginDisk", "{\"ErrorCode\":0}"},
            {"modifyDevName", "{\"ErrorCode\":0}"},
            {"openVaultora", "{\"ErrorCode\":0}"},
            {"getDefaultPath", "/media/drive/"},
            {"eraseDisk", "{\"ErrorCode\":0}"},
            {"getSystemInfo", "{\"System_Summary\":{}}"},
            {"diskScan", "{\"ErrorCode\":0,\"BadInfo\":0,\"Scaned\":\"1 GB\"}"},
            {"updateFw", "{\"ErrorCode\":100102}"},
            {"getTargetSerialNumber", "SN3"},
        };
    }

    std::string getVersion() override { return answer("getVersion", ""); }
    std::string setTargetPhysicalDisk(int n) override {
        return answer("setTargetPhysicalDisk", std::to_string(n));
    }
    // The failing path still logs the call before throwing, so a test can count the attempt.
    std::string getLocalDiskInfo() override {
        if (throwOnList) {
            record("getLocalDiskInfo", "");
            throw std::runtime_error("enumeration broke");
        }
        return answer("getLocalDiskInfo", "");
    }
    std::string getRefreshDiskInfo(int n) override {
        return answer("getRefreshDiskInfo", std::to_string(n));
    }
    std::string removeUsbDisk(int n) override { return answer("removeUsbDisk", std::to_string(n)); }
    std::string getSmartInfo(int) override { return answer("getSmartInfo", ""); }
    std::string getSmartLogInfo(int mode, int language) override {
        return answer("getSmartLogInfo", std::to_string(mode) + "," + std::to_string(language));
    }
    std::string getDiskStatus() override { return answer("getDiskStatus", ""); }
    std::string loginDisk(std::string password) override { return answer("loginDisk", password); }
    std::string modifyDevName(std::string name) override { return answer("modifyDevName", name); }
    std::string openVaultora(std::string argument) override {
        return answer("openVaultora", argument);
    }
    std::string getDefaultPath() override { return answer("getDefaultPath", ""); }
    std::string eraseDisk(int mode, sealcore::ProgressCallback progress) override {
        record("eraseDisk", std::to_string(mode));
        // Each erase step is reported as (100, done), so the defaults send 0, 40 and 100 out of
        // 100.
        for (int done : eraseSteps) progress(100, done);
        if (holdErase) holdErase->waitOpen();
        // The throw comes after the steps and the gate, so the progress records are already out
        // when the exception leaves.
        throwIfAsked("eraseDisk");
        return reply("eraseDisk");
    }
    std::string getSystemInfo(int language) override {
        // The call is recorded before waiting, so a test can see it counted while the gate still
        // holds it.
        record("getSystemInfo", std::to_string(language));
        if (holdSystemInfo) holdSystemInfo->waitOpen();
        return reply("getSystemInfo");
    }
    std::string autoBackupFiles(std::string list,
                                sealcore::SyncProgressCallback progress) override {
        record("autoBackupFiles", list);
        for (auto [total, done, remain, id] : backupSteps) progress(total, done, remain, id);
        if (holdBackup) holdBackup->waitOpen();
        // A scripted backupAnswer takes precedence over the answers map and can depend on the list
        // passed in.
        if (backupAnswer) return backupAnswer(list);
        return reply("autoBackupFiles");
    }
    std::string diskScan(int mode, sealcore::ScanProgressCallback progress) override {
        record("diskScan", std::to_string(mode));
        for (auto [total, done, remain] : scanSteps) progress(total, done, remain);
        if (holdScan) holdScan->waitOpen();
        throwIfAsked("diskScan");
        return reply("diskScan");
    }
    std::string updateFw(std::string path, sealcore::ProgressCallback progress) override {
        record("updateFw", path);
        for (auto [total, done] : firmwareSteps) progress(total, done);
        throwIfAsked("updateFw");
        return reply("updateFw");
    }
    std::string getTargetSerialNumber() override { return answer("getTargetSerialNumber", ""); }
    // onStop runs on the caller's thread inside stop, before the 0 is returned.
    int32_t stop() override {
        record("stop", "");
        if (onStop) onStop();
        return 0;
    }
    // The fake never reports itself busy.
    bool isBusy() override { return false; }

    // "name(arguments)" of every call so far.
    std::vector<std::string> calls() {
        // Returns a copy taken under the lock, so the caller can iterate while device threads keep
        // appending.
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool called(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(calls_.begin(), calls_.end(), call) != calls_.end();
    }
    int count(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        // Counts calls whose text starts with name followed by "(". count("diskScan") matches
        // "diskScan(0)" but not "getDiskStatus()".
        for (const auto& c : calls_) n += c.compare(0, name.size() + 1, name + "(") == 0;
        return n;
    }
    void set(const std::string& name, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Writes under the same lock that reply reads with, so a test may change an answer while
        // an operation runs on another thread.
        answers[name] = text;
    }

    // Public so tests can read the scripted text to compare with the plugin's answer.
    std::map<std::string, std::string> answers;
    std::vector<int> eraseSteps = {0, 40, 100};
    // Each tuple is (total, done, remain) as handed to the scan callback.
    std::vector<std::tuple<int, int, int>> scanSteps = {{100, 10, 90}, {100, 70, 30}};
    // Each pair is (total, done) as handed to the firmware callback.
    std::vector<std::pair<int, int>> firmwareSteps = {{100, 40}, {50, 90}};
    bool throwOnList = false;
    bool throwInLengthy = false;  // erase, scan and firmware update throw after their steps
    // Null means no waiting; a test points one at its own Gate to hold that operation until the
    // test calls open().
    Gate* holdErase = nullptr;
    Gate* holdScan = nullptr;
    Gate* holdSystemInfo = nullptr;
    Gate* holdBackup = nullptr;
    // (total files, done files, remaining seconds, item id) of a backup run.
    std::vector<std::tuple<int, int, int, int>> backupSteps;
    // The backup run's answer from its list; unset: answers["autoBackupFiles"].
    std::function<std::string(const std::string& list)> backupAnswer;
    // Lets a test react inside stop, for example by releasing a held operation.
    std::function<void()> onStop;

  private:
    void throwIfAsked(const std::string& name) {
        if (throwInLengthy) throw std::runtime_error(name + " broke");
    }
    void record(const std::string& name, const std::string& arguments) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(name + "(" + arguments + ")");
    }
    // map::operator[] inserts an empty answer for an unknown name, so an unscripted operation
    // answers "".
    std::string reply(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers[name];
    }
    // The record and the reply each take the lock separately.
    std::string answer(const std::string& name, const std::string& arguments) {
        record(name, arguments);
        return reply(name);
    }

    // Guards calls_, and answers when reached through set and reply.
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace plugintest

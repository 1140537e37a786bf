/*
 * Keeps the backup pairs in an id-keyed map that is loaded from one text file and written back
 * whole. instance() builds and loads the store once, every public method takes mutex_, and most
 * mutators only set unsaved_, leaving the write to save(), removeItem or the destructor. Lines
 * that do not parse wait in setAside_ and are written back unchanged after the pairs. A file that
 * exists but could not be read sets unreadable_, which blocks every write so its pairs are not
 * lost. getListJson renders one drive's pairs for the page.
 */
#include "backup/backup_folder_list.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <climits>
#include <system_error>

#include "backup/list_file_fields.h"
#include "base/plugin_log.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "utility/text.h"

namespace {

constexpr size_t kLineFields = 5;
// The read limit handed to readRegularFile: 16 << 20 bytes, 16 MiB.
constexpr size_t kMaxFileBytes = 16u << 20;

// A pair as a line holds it; nothing when the line is damaged: fewer fields,
// an id that is no whole number from 1 to INT_MAX, a status that is no whole
// number.
std::optional<BackupFolderItem> itemOf(const std::string& line) {
    const std::vector<std::string> fields = splitListLine(line);
    // More than five fields is accepted; only the first five are read.
    if (fields.size() < kLineFields) return std::nullopt;
    const std::optional<int> id = utility::decimalInt(fields[0]);
    const std::optional<int> status = utility::decimalInt(fields[3]);
    // decimalInt yields an int, so the id is capped at INT_MAX; the status may be any int,
    // negative ones included.
    if (!id || *id < 1 || !status) return std::nullopt;
    BackupFolderItem item;
    item.id = *id;
    item.source = unescapeListField(fields[1]);
    item.target = unescapeListField(fields[2]);
    item.status = *status;
    item.sn = unescapeListField(fields[4]);
    return item;
}

// Same field order as itemOf reads; errMsg and failed are not written, so they do not outlive the
// process.
std::string lineOf(const BackupFolderItem& item) {
    return std::to_string(item.id) + "," + escapeListField(item.source) + "," +
           escapeListField(item.target) + "," + std::to_string(item.status) + "," +
           escapeListField(item.sn) + "\n";
}

// After the largest id in use; once that is INT_MAX, the smallest one free.
int newId(const std::map<int, BackupFolderItem>& items) {
    // Example: keys {2, 5} give 6; keys {1, 2, 4, INT_MAX} make the loop below walk 1 and 2, stop
    // at the gap and give 3.
    if (items.empty() || items.rbegin()->first < 1) return 1;
    if (items.rbegin()->first < INT_MAX) return items.rbegin()->first + 1;
    int id = 1;
    // lower_bound(1) skips keys below 1; the walk counts up through consecutive keys until the
    // first missing one.
    for (auto it = items.lower_bound(1); it != items.end() && it->first == id; ++it) ++id;
    return id;
}

size_t pairsOf(const std::map<int, BackupFolderItem>& items, const std::string& sn) {
    size_t n = 0;
    for (const auto& entry : items) n += entry.second.sn == sn;
    return n;
}

}  // namespace

const char* backupStatusText(int status) {
    switch (status) {
        case 0:
            return "backup success";
        case 1:
            return "source path is not exist";
        case 2:
            return "target path is not exist";
        case 100101:
            return "user stop";
        case 200139:
            return "backup status exception";
        case -1:
            return "not start";
        default:
            return "unknown status";
    }
}

// The file is not read here; instance() calls load().
BackupFolderList::BackupFolderList(std::filesystem::path file) : file_(std::move(file)) {}

BackupFolderList::~BackupFolderList() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failed save has already been logged by saveLocked, and the destructor has no way to report
    // it.
    if (unsaved_) saveLocked();
}

BackupFolderList& BackupFolderList::instance() {
    static BackupFolderList store(platform::programFolder() / "Config" / "BackupFoldList.txt");
    static std::once_flag loaded;
    // call_once makes the load run once even when the first calls race; the static is built
    // thread-safely by the language.
    std::call_once(loaded, [] { store.load(); });
    return store;
}

void BackupFolderList::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    // All state is reset first, so a reload after a failed read starts clean; a missing file
    // (ENOENT) leaves an empty, writable list.
    items_.clear();
    setAside_.clear();
    unsaved_ = false;
    unreadable_.clear();
    const platform::Result<std::string> content = platform::readRegularFile(file_, kMaxFileBytes);
    if (!content) {
        // Pairs the file holds but this process could not read are not written over.
        if (content.status.error != ENOENT) {
            unreadable_ = content.status.message;
            logCritical(QString("the backup list cannot be read, it is kept as it is: %1")
                            .arg(QString::fromStdString(unreadable_)));
        }
        return;
    }
    std::vector<size_t> damaged;
    const std::vector<std::string> lines = listFileLines(content.value);
    // i + 1 makes the logged line numbers 1-based; empty lines are neither counted as damaged nor
    // kept.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        std::optional<BackupFolderItem> item = itemOf(lines[i]);
        if (!item) {
            damaged.push_back(i + 1);
            setAside_.push_back(lines[i]);
            continue;
        }
        // A later line with the same id replaces an earlier one.
        items_[item->id] = std::move(*item);
    }
    if (!damaged.empty()) {
        QString numbers;
        for (size_t n : damaged) numbers += (numbers.isEmpty() ? "" : ", ") + QString::number(n);
        logWarning(QString("%1: %2 damaged lines not used (kept at the end of the file): %3")
                       .arg(QString::fromStdString(file_.string()))
                       .arg(damaged.size())
                       .arg(numbers));
    }
}

bool BackupFolderList::save() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saveLocked();
}

// The caller holds mutex_. On refusal unsaved_ stays set, so the destructor tries again.
bool BackupFolderList::saveLocked() {
    if (!unreadable_.empty()) {
        logCritical(QString("the backup list was not read, so it is not written over: %1")
                        .arg(QString::fromStdString(unreadable_)));
        unsaved_ = true;
        return false;
    }
    std::string content;
    // The map yields id order; the set-aside lines follow unchanged.
    for (const auto& entry : items_) content += lineOf(entry.second);
    for (const std::string& line : setAside_) content += line + "\n";
    std::error_code ec;
    // A failure here is ignored; the write below reports it.
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (platform::Status written = platform::writeFileAtomic(file_, content); !written) {
        logCritical(QString("cannot write the backup list %1")
                        .arg(QString::fromStdString(written.message)));
        unsaved_ = true;
        return false;
    }
    unsaved_ = false;
    return true;
}

std::optional<std::vector<int>> BackupFolderList::addItems(const std::string& sn,
                                                           const std::vector<BackupPair>& pairs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy so that a batch over the limit leaves items_ untouched.
    std::map<int, BackupFolderItem> items = items_;
    std::vector<int> ids;
    for (const BackupPair& pair : pairs) {
        int id = 0;
        bool known = false;
        bool elsewhere = false;  // held by another drive's entry only
        // Takes the lowest id holding the same folders. Entries added earlier in this batch are in
        // the copy, so a pair repeated within the batch reuses its id.
        for (const auto& [key, item] : items) {
            if (key == -1 || item.source != pair.source || item.target != pair.target) continue;
            if (!pair.claims && item.sn != sn) {
                elsewhere = true;
                continue;
            }
            id = key;
            known = true;
            break;
        }
        // A refused pair updates only an entry already stored; an unmatched refused pair answers
        // 0.
        if (!known && (pair.refused || elsewhere)) {
            ids.push_back(0);
            continue;
        }
        if (!known) id = newId(items);
        // The whole entry is replaced: the serial becomes sn and errMsg and failed are cleared, so
        // a claiming pair moves another drive's entry to this one.
        items[id] = BackupFolderItem{id, pair.source, pair.target, sn, pair.status, {}, {}};
        ids.push_back(id);
    }
    const size_t before = pairsOf(items_, sn);
    const size_t after = pairsOf(items, sn);
    // The limit refuses only growth: before 30 and after 31 gives nullopt, while a drive already
    // at 32 that stays at 32 is accepted.
    if (after > kMaxItemsPerDrive && after > before) return std::nullopt;
    items_ = std::move(items);
    unsaved_ = true;
    return ids;
}

std::optional<int> BackupFolderList::addItem(const std::string& sn, const std::string& source,
                                             const std::string& target, int status) {
    // One claiming, unrefused pair never yields id 0, so front() is a real id.
    const auto ids = addItems(sn, {BackupPair{source, target, status}});
    if (!ids) return std::nullopt;
    return ids->front();
}

bool BackupFolderList::setStatus(int id, const std::string& source, const std::string& target,
                                 int status, BackupFailures failed) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(id);
    // The folder check keeps a status from landing on a different pair that took over the id after
    // a removal.
    if (it == items_.end() || it->second.source != source || it->second.target != target) {
        return false;
    }
    it->second.status = status;
    it->second.failed = std::move(failed);
    unsaved_ = true;
    return true;
}

bool BackupFolderList::removeItem(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end()) return true;
    BackupFolderItem removed = std::move(it->second);
    items_.erase(it);
    // Unlike the other mutators this saves at once; on a failed write the entry is restored, so
    // memory keeps matching the file.
    if (saveLocked()) return true;
    items_[id] = std::move(removed);
    return false;
}

std::string BackupFolderList::getListJson(const std::string& sn) {
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray history;
    for (const auto& [id, item] : items_) {
        // Each other drive's entry is logged as it is skipped.
        if (item.sn != sn) {
            logWarning("getBackupList Skip Select History : " + QString::fromStdString(item.sn));
            continue;
        }
        QJsonObject pair{{"ID", id},
                         {"source", QString::fromStdString(item.source)},
                         {"target", QString::fromStdString(item.target)},
                         {"errMsg", backupStatusText(item.status)},
                         {"status", item.status}};
        if (item.failed.count > 0) {
            QJsonArray failed;
            for (const BackupFailures::Entry& e : item.failed.listed) {
                failed.append(QJsonObject{{"path", QString::fromStdString(e.path)},
                                          {"reason", QString::fromStdString(e.reason)}});
            }
            pair["failed"] = failed;
            pair["failedCount"] = item.failed.count;
        }
        // leftCount is independent of failedCount and appears whenever left is set.
        if (item.failed.left) pair["leftCount"] = *item.failed.left;
        history.append(pair);
    }
    std::string text = QJsonDocument(history).toJson(QJsonDocument::Compact).toStdString();
    logInfo("history info: " + QString::fromStdString(text));
    return text;
}

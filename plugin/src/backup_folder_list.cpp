/*
 * Keeps the backup pairs in an id-ordered map guarded by one mutex, read once from the list file
 * through instance(). addItems and setStatus change only memory and set unsaved_ until save() or
 * the destructor writes the file whole. removeItem writes at once and undoes itself if the write
 * fails. Each pair is a five-field line of id, source, target, status and sn.
 */
#include "backup_folder_list.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "list_file_fields.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "plugin_log.h"

namespace {

constexpr size_t kLineFields = 5;
constexpr size_t kMaxFileBytes = 16u << 20;

// C atoi without its overflow: blanks, a sign and digits; anything else is 0.
int leadingInt(const std::string& text) {
    // e.g. "  -12abc" gives -12, "x" gives 0, and "99999999999" gives INT_MAX.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// id and status are written as plain numbers; only the text fields are escaped, so commas in them
// cannot add fields.
std::string lineOf(const BackupFolderItem& item) {
    return std::to_string(item.id) + "," + escapeListField(item.source) + "," +
           escapeListField(item.target) + "," + std::to_string(item.status) + "," +
           escapeListField(item.sn) + "\n";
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

BackupFolderList::BackupFolderList(std::filesystem::path file) : file_(std::move(file)) {}

// Changes whose save failed or was never asked for are written when the store is destroyed.
BackupFolderList::~BackupFolderList() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unsaved_) saveLocked();
}

BackupFolderList& BackupFolderList::instance() {
    static BackupFolderList store(platform::programFolder() / "Config" / "BackupFoldList.txt");
    static std::once_flag loaded;
    // call_once makes the first caller read the file; later callers get the loaded store.
    std::call_once(loaded, [] { store.load(); });
    return store;
}

void BackupFolderList::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    unsaved_ = false;
    const std::optional<std::string> content = platform::readRegularFile(file_, kMaxFileBytes);
    if (!content) return;
    for (const std::string& line : listFileLines(*content)) {
        const std::vector<std::string> fields = splitListLine(line);
        // Lines with fewer than five fields are skipped, and a later line with the same id
        // replaces an earlier one.
        if (fields.size() < kLineFields) continue;
        BackupFolderItem item;
        item.id = leadingInt(fields[0]);
        item.source = unescapeListField(fields[1]);
        item.target = unescapeListField(fields[2]);
        item.status = leadingInt(fields[3]);
        item.sn = unescapeListField(fields[4]);
        items_[item.id] = std::move(item);
    }
}

bool BackupFolderList::save() {
    std::lock_guard<std::mutex> lock(mutex_);
    return saveLocked();
}

// The caller must hold mutex_. On failure unsaved_ stays set, so a later save or the destructor
// tries again.
bool BackupFolderList::saveLocked() {
    std::string content;
    for (const auto& entry : items_) content += lineOf(entry.second);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (!platform::writeFileAtomic(file_, content)) {
        logCritical(
            QString("cannot write the backup list %1").arg(QString::fromStdString(file_.string())));
        unsaved_ = true;
        return false;
    }
    unsaved_ = false;
    return true;
}

std::optional<std::vector<int>> BackupFolderList::addItems(const std::string& sn,
                                                           const std::vector<BackupPair>& pairs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Works on a copy, so a refusal part way through leaves items_ as it was.
    std::map<int, BackupFolderItem> items = items_;
    std::vector<int> ids;
    for (const BackupPair& pair : pairs) {
        int id = 0;
        bool known = false;
        for (const auto& [key, item] : items) {
            // A pair with the same source and target reuses its id whatever its sn, and takes the
            // new sn and status; id -1 is never reused.
            if (key != -1 && item.source == pair.source && item.target == pair.target) {
                id = key;
                known = true;
                break;
            }
        }
        if (!known) {
            id = 1;
            // New ids are one past the largest, or 1 when the map is empty or its largest id is
            // below 1. With ids 3 and 7, two new pairs get 8 and 9, since the copy already holds
            // 8.
            if (!items.empty() && items.rbegin()->first >= 1) {
                // Past the largest id there is no room left: a new pair is refused.
                if (items.rbegin()->first == INT_MAX) return std::nullopt;
                id = items.rbegin()->first + 1;
            }
        }
        items[id] = BackupFolderItem{id, pair.source, pair.target, sn, pair.status, {}};
        ids.push_back(id);
    }
    const size_t before = pairsOf(items_, sn);
    const size_t after = pairsOf(items, sn);
    // Only growth past the limit is refused, so a drive already over it can still replace its
    // pairs.
    if (after > kMaxItemsPerDrive && after > before) return std::nullopt;
    items_ = std::move(items);
    unsaved_ = true;
    return ids;
}

std::optional<int> BackupFolderList::addItem(const std::string& sn, const std::string& source,
                                             const std::string& target, int status) {
    const auto ids = addItems(sn, {BackupPair{source, target, status}});
    if (!ids) return std::nullopt;
    return ids->front();
}

bool BackupFolderList::setStatus(int id, const std::string& source, const std::string& target,
                                 int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(id);
    // Both folders must match as well, so a status cannot land on a pair whose id now names
    // another.
    if (it == items_.end() || it->second.source != source || it->second.target != target) {
        return false;
    }
    it->second.status = status;
    unsaved_ = true;
    return true;
}

bool BackupFolderList::removeItem(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(id);
    // An id that is not there counts as removed.
    if (it == items_.end()) return true;
    BackupFolderItem removed = std::move(it->second);
    items_.erase(it);
    // The file is written now, together with any earlier unsaved changes. If the write fails, the
    // pair is put back so memory matches the file.
    if (saveLocked()) return true;
    items_[id] = std::move(removed);
    return false;
}

std::string BackupFolderList::getListJson(const std::string& sn) {
    std::lock_guard<std::mutex> lock(mutex_);
    QJsonArray history;
    for (const auto& [id, item] : items_) {
        // Pairs of other drives are skipped and logged; the rest are listed in id order.
        if (item.sn != sn) {
            logWarning("getBackupList Skip Select History : " + QString::fromStdString(item.sn));
            continue;
        }
        history.append(QJsonObject{{"ID", id},
                                   {"source", QString::fromStdString(item.source)},
                                   {"target", QString::fromStdString(item.target)},
                                   {"errMsg", backupStatusText(item.status)},
                                   {"status", item.status}});
    }
    std::string text = QJsonDocument(history).toJson(QJsonDocument::Compact).toStdString();
    logInfo("history info: " + QString::fromStdString(text));
    return text;
}

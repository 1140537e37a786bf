/*
 * Loads a zip archive held in memory and serves its files by path. OpenZip keeps its own copy of
 * the bytes, opens them with minizip through bytes::ZipMemory, and indexes the name of each
 * non-folder entry to its position in the archive. Read seeks to that position and inflates one
 * entry, while Contains only checks the index. Both first normalise the path with
 * JoinResourcePath(QString(), path) and hold mutex_, because every read moves the current-file
 * state of the one shared handle. The destructor closes the handle.
 */
#include "uikit/resources.h"

#include <memory>

#include "bytes/zip_memory.h"
#include "uikit/global_manager.h"

namespace ui {

// Archive state: the owned bytes, the memory reader built over them, the minizip handle and the
// name-to-position index. The reader and the handle use the bytes' storage, so the bytes must stay
// unchanged while they live.
struct ResourceStore::Zip {
    QByteArray bytes;
    std::unique_ptr<bytes::ZipMemory> memory;
    unzFile handle = nullptr;
    // Keys are entry names decoded from UTF-8, with folder entries left out. QHash::insert
    // replaces on a repeat, so a later duplicate name wins.
    QHash<QString, unz64_file_pos> entries;
};

ResourceStore::~ResourceStore() {
    if (zip_ && zip_->handle) unzClose(zip_->handle);
}

std::shared_ptr<ResourceStore> ResourceStore::OpenZip(const QByteArray& zip) {
    std::shared_ptr<ResourceStore> store(new ResourceStore);
    store->zip_ = std::make_unique<Zip>();
    Zip& z = *store->zip_;
    z.bytes = zip;
    z.bytes.detach();  // our own copy: minizip keeps reading it
    z.memory = std::make_unique<bytes::ZipMemory>(z.bytes.constData(),
                                                  static_cast<uint64_t>(z.bytes.size()));
    z.handle = z.memory->open();
    // If minizip cannot open the bytes, the store just built is dropped and the caller gets null.
    if (!z.handle) return nullptr;
    // An entry whose info or position cannot be read is skipped rather than failing the whole
    // archive.
    for (int rc = unzGoToFirstFile(z.handle); rc == UNZ_OK; rc = unzGoToNextFile(z.handle)) {
        char name[1024];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(z.handle, &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            continue;
        unz64_file_pos pos;
        if (unzGetFilePos64(z.handle, &pos) != UNZ_OK) continue;
        QString entry = QString::fromUtf8(name);
        if (entry.endsWith('/')) continue;  // folder entry
        z.entries.insert(entry, pos);
    }
    return store;
}

std::optional<QByteArray> ResourceStore::Read(const QString& path) const {
    QString key = JoinResourcePath(QString(), path);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = zip_->entries.constFind(key);
    if (it == zip_->entries.constEnd()) return std::nullopt;
    unz64_file_pos pos = *it;
    unzFile h = zip_->handle;
    unz_file_info64 info;
    if (unzGoToFilePos64(h, &pos) != UNZ_OK ||
        unzGetCurrentFileInfo64(h, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(h) != UNZ_OK) {
        return std::nullopt;
    }
    QByteArray out;
    // The buffer is sized from the entry's header. A read that yields fewer bytes is refused
    // below.
    out.resize(static_cast<int>(info.uncompressed_size));
    int got = unzReadCurrentFile(h, out.data(), static_cast<unsigned>(out.size()));
    int closeRc = unzCloseCurrentFile(h);  // checks the CRC
    // A short read or a failed close, such as a CRC mismatch, both give nullopt rather than
    // partial data.
    if (got != out.size() || closeRc != UNZ_OK) return std::nullopt;
    return out;
}

bool ResourceStore::Contains(const QString& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return zip_->entries.contains(JoinResourcePath(QString(), path));
}

}  // namespace ui

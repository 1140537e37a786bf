#include "uikit/resources.h"

#include <minizip/unzip.h>

#include <cstring>

#include "uikit/global_manager.h"

namespace ui {

namespace {

// minizip reads the archive through these callbacks from a buffer in memory.
struct MemFile {
    const QByteArray* data;
    ZPOS64_T pos = 0;
};

voidpf MemOpen(voidpf opaque, const void*, int) {
    return new MemFile{static_cast<const QByteArray*>(opaque)};
}
uLong MemRead(voidpf, voidpf stream, void* buf, uLong size) {
    auto* f = static_cast<MemFile*>(stream);
    ZPOS64_T len = static_cast<ZPOS64_T>(f->data->size());
    if (f->pos >= len) return 0;
    uLong n = static_cast<uLong>(std::min<ZPOS64_T>(size, len - f->pos));
    std::memcpy(buf, f->data->constData() + f->pos, n);
    f->pos += n;
    return n;
}
uLong MemWrite(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T MemTell(voidpf, voidpf stream) {
    return static_cast<MemFile*>(stream)->pos;
}
long MemSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* f = static_cast<MemFile*>(stream);
    ZPOS64_T len = static_cast<ZPOS64_T>(f->data->size());
    ZPOS64_T base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? f->pos
                                                       : len;
    if (base + offset > len) return -1;
    f->pos = base + offset;
    return 0;
}
int MemClose(voidpf, voidpf stream) {
    delete static_cast<MemFile*>(stream);
    return 0;
}
int MemError(voidpf, voidpf) {
    return 0;
}

}  // namespace

struct ResourceStore::Zip {
    QByteArray bytes;
    unzFile handle = nullptr;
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
    zlib_filefunc64_def io{};
    io.zopen64_file = MemOpen;
    io.zread_file = MemRead;
    io.zwrite_file = MemWrite;
    io.ztell64_file = MemTell;
    io.zseek64_file = MemSeek;
    io.zclose_file = MemClose;
    io.zerror_file = MemError;
    io.opaque = &z.bytes;
    z.handle = unzOpen2_64("", &io);
    if (!z.handle) return nullptr;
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
    out.resize(static_cast<int>(info.uncompressed_size));
    int got = unzReadCurrentFile(h, out.data(), static_cast<unsigned>(out.size()));
    int closeRc = unzCloseCurrentFile(h);  // checks the CRC
    if (got != out.size() || closeRc != UNZ_OK) return std::nullopt;
    return out;
}

bool ResourceStore::Contains(const QString& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return zip_->entries.contains(JoinResourcePath(QString(), path));
}

}  // namespace ui

// Files of a skin archive (zip) held in memory.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

namespace ui {

class ResourceStore {
  public:
    ~ResourceStore();
    // Opens a zip archive from its bytes (no password); nullptr when the bytes
    // are no readable archive. The bytes are copied.
    static std::shared_ptr<ResourceStore> OpenZip(const QByteArray& zip);

    // Whole file by its archive path ("resources/themes/default/global.xml");
    // backslashes are accepted. nullopt when missing or unreadable.
    std::optional<QByteArray> Read(const QString& path) const;
    bool Contains(const QString& path) const;

  private:
    ResourceStore() = default;
    struct Zip;
    std::unique_ptr<Zip> zip_;
    mutable std::mutex mutex_;
};

}  // namespace ui

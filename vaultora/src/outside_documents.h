// Documents of the skin (agreement, manuals) handed to the desktop's own
// viewer, as private copies in a folder of this process that goes at exit.
#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <functional>
#include <mutex>

namespace vaultora {

class OutsideDocuments {
  public:
    using Opener = std::function<bool(const std::filesystem::path&)>;
    // opener shows a file to the user (platform::openForUser in the program).
    OutsideDocuments(std::filesystem::path tempRoot, Opener opener);
    ~OutsideDocuments();
    OutsideDocuments(const OutsideDocuments&) = delete;
    OutsideDocuments& operator=(const OutsideDocuments&) = delete;

    // Writes bytes as the file named after the resource path's last two parts
    // ("resources/lang/en_US/eula.pdf" -> "en_US_eula.pdf") and opens it.
    bool Open(const QString& resourcePath, const QByteArray& bytes);

    // The folder of the copies; empty until the first document.
    std::filesystem::path Folder() const;

  private:
    std::filesystem::path tempRoot_;
    Opener opener_;
    mutable std::mutex mutex_;
    std::filesystem::path folder_;
};

}  // namespace vaultora

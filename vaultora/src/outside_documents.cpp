/*
 * Writes skin documents into a private temporary folder made on first use and hands each file to
 * the opener. The mutex guards only the lazily created folder path. The destructor removes the
 * folder and all of its copies, ignoring errors.
 */
#include "outside_documents.h"

#include <stdlib.h>

#include <QStringList>

#include "language.h"
#include "platform/atomic_file.h"

namespace vaultora {

OutsideDocuments::OutsideDocuments(std::filesystem::path tempRoot, Opener opener)
    : tempRoot_(std::move(tempRoot)), opener_(std::move(opener)) {}

OutsideDocuments::~OutsideDocuments() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

std::filesystem::path OutsideDocuments::Folder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_;
}

bool OutsideDocuments::Open(const QString& resourcePath, const QByteArray& bytes) {
    // Backslashes count as separators and empty parts are dropped, so "a\\en_US\\eula.pdf" gives
    // three parts.
    QStringList parts = QString(resourcePath).replace('\\', '/').split('/', Qt::SkipEmptyParts);
    if (parts.isEmpty() || !opener_) return false;
    QString name = parts.last();
    // These names would point at the folder or its parent instead of a file inside it.
    if (name == "." || name == "..") return false;
    if (parts.size() > 1 && IsLanguageName(parts[parts.size() - 2])) {
        name = parts[parts.size() - 2] + "_" + name;
    }

    std::filesystem::path file;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (folder_.empty()) {
            // mkdtemp makes the folder ours alone (0700), so nobody can plant a file there.
            std::string pattern = (tempRoot_ / "Vaultora-documents.XXXXXX").string();
            if (!::mkdtemp(pattern.data())) return false;
            folder_ = pattern;
        }
        file = folder_ / name.toStdString();
    }
    // Written outside the lock, readable by the owner only (0600); an existing copy of the same
    // name is replaced.
    if (!platform::writeFileAtomic(file, std::string_view(bytes.constData(), bytes.size()), 0600)) {
        return false;
    }
    return opener_(file);
}

}  // namespace vaultora

// Folder trees, whole-file reads, listings and path texts.
#include "utility/files.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace utility {
namespace {

// Guards g_baseDir: setBaseDir writes it and getBaseDir copies it out under the lock, so a reader
// never sees half a value.
std::mutex g_baseMutex;
// Empty, or ending in a separator (setBaseDir adds one); toRelativePath takes base.back() as the
// separator to write.
std::string g_baseDir;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

size_t lastSeparator(const std::string& text) {
    return text.find_last_of("/\\");
}

// The separator a text already uses (its last one), else fallback.
char separatorOf(const std::string& text, char fallback = '/') {
    size_t pos = lastSeparator(text);
    return pos == std::string::npos ? fallback : text[pos];
}

// The error_code overload gives false for a missing or unreadable path instead of throwing.
bool isDir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// entry.is_directory follows links, so the symlink test is what keeps a link to a folder from
// counting.
bool isRealDir(const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_directory(ec) && !entry.is_symlink(ec);
}

// Iteration stops at the first error and keeps what it got so far. Sorting by file name gives
// listings a stable order, e.g. "a.txt" before "b.txt".
std::vector<fs::directory_entry> sortedEntries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

// A folder's own files come before those of its subfolders. For files "b" and "a" and a subfolder
// "s" holding "c", the order is a, b, s/c.
void collectFiles(const fs::path& folder, bool recursive, std::vector<FileEntry>& out) {
    const auto entries = sortedEntries(folder);
    for (const auto& e : entries) {
        std::error_code ec;
        if (e.is_regular_file(ec)) {
            out.push_back({e.path().filename().string(), e.path().string()});
        }
    }
    if (!recursive) return;
    for (const auto& e : entries) {
        // A link to a folder could lead back up the tree; it is not entered.
        if (isRealDir(e)) collectFiles(e.path(), true, out);
    }
}

// ".\", "..\" and their "/" forms.
bool startsWithDot(const std::string& path) {
    // rfind with position 0 matches only at the start, so this is a prefix test.
    for (const char* prefix : {".\\", "..\\", "./", "../"}) {
        if (path.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

}  // namespace

void setBaseDir(const std::string& folder) {
    std::string base = folder;
    // The added separator is one the text already uses: "C:\data" becomes "C:\data\" and
    // "/srv/data" becomes "/srv/data/". A text with none gets "/"; an empty text stays empty.
    if (!base.empty() && !isSeparator(base.back())) base.push_back(separatorOf(base));
    std::lock_guard<std::mutex> lock(g_baseMutex);
    g_baseDir = std::move(base);
}

std::string getBaseDir() {
    std::lock_guard<std::mutex> lock(g_baseMutex);
    return g_baseDir;
}

// Creates each missing folder top-down. "a\b/c" becomes "a/b/c/", and "a", "a/b" and "a/b/c" are
// made in turn. A slash at position 0 is skipped, so "/x" never tries an empty prefix. An empty
// path is true.
bool createDirectoryTree(std::string path) {
    if (path.empty()) return true;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.back() != '/') path.push_back('/');
    for (size_t pos = path.find('/'); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        if (pos == 0) continue;
        const fs::path prefix = path.substr(0, pos);
        if (isDir(prefix)) continue;
        std::error_code ec;
        fs::create_directory(prefix, ec);
        // Another process may have made it meanwhile; what counts is that it exists.
        if (!isDir(prefix)) return false;
    }
    return true;
}

// Only files go; folders stay. A link to a folder is neither entered nor removed. The result is
// false only when the top folder is not a folder; failed removals and the results of the recursive
// calls are ignored.
bool deleteFilesInTree(std::string folder) {
    if (!isDir(folder)) return false;
    const auto entries = sortedEntries(folder);
    for (const auto& e : entries) {
        std::error_code ec;
        if (isRealDir(e) || (e.is_symlink(ec) && e.is_directory(ec))) continue;
        fs::remove(e.path(), ec);  // a file that cannot go is left, as before
    }
    for (const auto& e : entries) {
        if (isRealDir(e)) deleteFilesInTree(e.path().string());
    }
    return true;
}

// Mode 0 returns the bytes and mode 1 the text; any other mode fills only the name parts. folder
// and name are set only when the path has a separator, so "a.txt" leaves both empty.
FileContents readFileContents(const char* path, int mode) {
    FileContents result;
    if (!path || isDir(path)) return result;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return result;

    const std::string p(path);
    const size_t dot = p.rfind('.');
    result.extension = p.substr(dot == std::string::npos ? 0 : dot + 1);
    const size_t sep = lastSeparator(p);
    if (sep != std::string::npos) {
        result.folder = p.substr(0, sep + 1);
        result.name = p.substr(sep + 1);
    }

    if (mode == 0 || mode == 1) {
        if (std::fseek(f, 0, SEEK_END) == 0) {
            const long size = std::ftell(f);
            std::rewind(f);
            // An empty file, or a failed ftell (-1), leaves contents empty.
            if (size > 0) {
                std::string bytes(static_cast<size_t>(size), '\0');
                // Shrinks to the count fread returned, so a short read keeps no unread zeros.
                bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
                if (mode == 1) {
                    // Text mode reads CR LF as LF; the text keeps the file's size.
                    std::string text;
                    text.reserve(bytes.size());
                    for (size_t i = 0; i < bytes.size(); ++i) {
                        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                            continue;
                        }
                        text.push_back(bytes[i]);
                    }
                    // Pads with NULs: "a\r\nb" (4 bytes) gives "a\nb" plus one '\0'.
                    text.resize(bytes.size(), '\0');
                    bytes = std::move(text);
                }
                result.contents = std::move(bytes);
            }
        }
    }
    std::fclose(f);
    return result;
}

// Only something fopen can open for reading and that is not a folder counts; an unreadable file
// reads as absent.
bool fileExists(const char* path) {
    if (!path || isDir(path)) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool isDirectory(const std::string& path) {
    return !path.empty() && isDir(path);
}

bool isDotEntry(const char* name) {
    return name && (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0);
}

std::vector<FileEntry> listFiles(const std::string& folder, bool recursive) {
    std::vector<FileEntry> out;
    if (folder.empty() || !isDir(folder)) return out;
    collectFiles(folder, recursive, out);
    return out;
}

// Matches file names against "*.<extension>" without regard to case, so "txt" matches "A.TXT";
// matching folder names are listed too. The search is not recursive. Results are joined with the
// folder's own separator: "/data" and "x.txt" give "/data/x.txt".
std::vector<std::string> listFilesByExtension(const std::string& folder, const char* extension) {
    std::vector<std::string> out;
    if (folder.empty() || !extension || !isDir(folder)) return out;
    const std::string pattern = std::string("*.") + extension;
    const char sep = separatorOf(folder);
    const bool endsWithSep = isSeparator(folder.back());
    for (const auto& e : sortedEntries(folder)) {
        const std::string name = e.path().filename().string();
        if (::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) != 0) continue;
        out.push_back(endsWithSep ? folder + name : folder + sep + name);
    }
    return out;
}

// Drops one separator only: "a//" becomes "a/".
std::string dropTrailingSeparator(std::string path) {
    if (!path.empty() && isSeparator(path.back())) path.pop_back();
    return path;
}

// "a/b/" gives "b"; a text without a separator comes back whole.
std::string getLastPathComponent(std::string path) {
    path = dropTrailingSeparator(std::move(path));
    const size_t sep = lastSeparator(path);
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// "a/b/" gives "a"; "b" and "/b" both give an empty text.
std::string getParentPath(std::string path) {
    path = dropTrailingSeparator(std::move(path));
    const size_t sep = lastSeparator(path);
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

// Empty unless fileExists holds. The cut is at the last backslash, or at the last slash when there
// is no backslash.
std::string getFileDirectory(std::string path) {
    if (!fileExists(path.c_str())) return {};
    size_t sep = path.rfind('\\');
    if (sep == std::string::npos) sep = path.rfind('/');
    return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

void toForwardSlashes(std::string& path, bool appendSlash) {
    if (path.empty()) return;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (appendSlash && path.back() != '/') path.push_back('/');
}

// Texts starting with "./" or ".\" come back unchanged. With base "/srv/app/", "/srv/app/log/x"
// gives "./log/x", "/srv/app" gives "./", and a path outside the base comes back unchanged. A
// drive colon, a leading "\\" or a leading "/" marks a path as absolute.
std::string toRelativePath(std::string path) {
    if (path.empty()) return path;
    if (startsWithDot(path)) return path;
    const std::string base = getBaseDir();
    const bool absolute =
        path.find(':') != std::string::npos || path.rfind("\\\\", 0) == 0 || path[0] == '/';
    // A relative path gets "." and its own separator, else the base's, else "/": "data/x" becomes
    // "./data/x".
    if (!absolute) return std::string(".") + separatorOf(path, separatorOf(base)) + path;
    // Without a base folder nothing is relative to it.
    if (base.empty()) return path;
    const char sep = base.back();
    if (base == path + sep) return std::string(".") + sep;
    if (path.compare(0, base.size(), base) == 0) {
        return std::string(".") + sep + path.substr(base.size());
    }
    return path;
}

// A text with a colon, a leading "/" or a trailing separator comes back unchanged. Otherwise, with
// base "/srv/app/", "./x", "\x" and "x" all give "/srv/app/x".
std::string toAbsolutePath(std::string path) {
    if (path.empty()) return path;
    if (path.find(':') != std::string::npos || isSeparator(path.back()) || path[0] == '/') {
        return path;
    }
    const std::string base = getBaseDir();
    if (path.rfind(".\\", 0) == 0 || path.rfind("./", 0) == 0) return base + path.substr(2);
    if (path[0] == '\\') return base + path.substr(1);
    return base + path;
}

}  // namespace utility

// File-system helpers and path texts shared by the management programs.
//
// Path texts may use either separator, "/" or "\": the functions that take a
// path apart accept both, so stored Windows-style texts keep working; where a
// function adds a separator it uses the style the text already has ("/" when
// it has none).
#pragma once

#include <string>
#include <vector>

#include "utility/export.h"

namespace utility {

// What readFileContents returns.
struct FileContents {
    std::string name;       // text after the path's last separator
    std::string folder;     // path up to and including that separator
    std::string extension;  // text after the path's last "."
    std::string contents;   // the bytes read
};

struct FileEntry {
    std::string name;      // file name
    std::string fullName;  // folder and name
};

// The folder toRelativePath and toAbsolutePath refer to; it always ends with
// a separator once set to a non-empty text.
OUR_UTILITY_API void setBaseDir(const std::string& folder);
OUR_UTILITY_API std::string getBaseDir();

// Creates every missing folder of the path ("\" counts as "/"). True when all
// exist afterwards; stops at the first level that cannot be created.
OUR_UTILITY_API bool createDirectoryTree(std::string path);

// Deletes every file in the folder and its sub-folders; the folders stay.
// Symbolic links to folders are not followed. False when path is not a folder.
OUR_UTILITY_API bool deleteFilesInTree(std::string folder);

// mode 0: binary; 1: text (CR LF read as LF, the lost bytes made up by zeros
// at the end); any other mode reads no contents. All four texts are empty
// when the file cannot be opened.
OUR_UTILITY_API FileContents readFileContents(const char* path, int mode);

// True for a file that can be opened for reading; false for a folder.
OUR_UTILITY_API bool fileExists(const char* path);
OUR_UTILITY_API bool isDirectory(const std::string& path);
OUR_UTILITY_API bool isDotEntry(const char* name);

// Files of a folder sorted by name; with recursive, each sub-folder's files
// follow. Empty when folder is not a directory.
OUR_UTILITY_API std::vector<FileEntry> listFiles(const std::string& folder, bool recursive);

// Full paths of the entries named "*.extension" (ASCII case ignored, folders
// included), sorted by name.
OUR_UTILITY_API std::vector<std::string> listFilesByExtension(const std::string& folder,
                                                              const char* extension);

// ---- Path texts (no file-system access unless said) ------------------------

OUR_UTILITY_API std::string dropTrailingSeparator(std::string path);
OUR_UTILITY_API std::string getLastPathComponent(std::string path);
OUR_UTILITY_API std::string getParentPath(std::string path);

// Folder part of a path that names a readable file; empty otherwise.
OUR_UTILITY_API std::string getFileDirectory(std::string path);

// "\" -> "/"; with appendSlash a final "/" is added when missing.
OUR_UTILITY_API void toForwardSlashes(std::string& path, bool appendSlash);

// Against the base folder: "C:\base\x" -> ".\x", "/base/x" -> "./x".
OUR_UTILITY_API std::string toRelativePath(std::string path);
OUR_UTILITY_API std::string toAbsolutePath(std::string path);

}  // namespace utility

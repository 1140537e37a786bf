// The file systems the disk formatters make and the tools that make them
// (mkfs.exfat, mkfs.ntfs -Q, mkfs.vfat -F 32), run by argument vector with a
// time-out. The tool builds the file system in a sparse scratch file of the
// partition's size; what it wrote is then copied into the partition's region
// through the disk handle the formatter holds exclusively. So no partition
// node, loop device or second opener is needed, and a simulated drive's image
// gets exactly the bytes a real disk would.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage.h"

namespace sealcore {

enum class FileSystemKind : uint8_t { ExFat, Ntfs, Fat32 };

// "exFAT", "NTFS", "FAT32" in any case; nullopt for any other text.
std::optional<FileSystemKind> FileSystemFromName(std::string_view name);
const char* FileSystemName(FileSystemKind kind);  // "exFAT", "NTFS", "FAT32"
// The file-system name as the user knows it ("exFAT", "NTFS", "FAT32") from
// the system's type name; other names as they are. At most fieldBytes - 1
// characters (the field's terminator).
std::string FileSystemName(const std::string& systemType, size_t fieldBytes = 8);

// The caller's size units: GiB in the device library, MiB in the tool.
// With no file system asked for: NTFS from 33 units on, FAT32 below.
FileSystemKind DefaultFileSystem(uint64_t sizeUnits);
// From 2049 units on the file system gets 1 MiB allocation units.
bool WantsLargeAllocationUnit(uint64_t sizeUnits);

// What to make, and where it will lie on its disk.
struct FileSystemJob {
    FileSystemKind kind = FileSystemKind::ExFat;
    std::string label;  // UTF-8, any characters; empty: no label
    uint32_t sectorSize = 512;
    uint64_t partitionOffset = 0;  // bytes from the start of the disk
    uint64_t partitionLength = 0;  // bytes
    bool largeAllocationUnit = false;
};

// Where the tools are and how long they may take.
struct FileSystemTools {
    std::string exfatProgram = "mkfs.exfat";
    std::string ntfsProgram = "mkfs.ntfs";
    std::string fat32Program = "mkfs.vfat";
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
    std::filesystem::path scratchFolder;  // empty: the temp folder

    const std::string& programFor(FileSystemKind kind) const;
};

// Whether the tools can make this file system for sectors of this size
// (mkfs.exfat here writes 512-byte sectors only); ENOTSUP and why not.
platform::Status CanMakeFileSystem(FileSystemKind kind, uint32_t sectorSize);

// The label as the file system can hold it, so that a drive's name survives a
// format as far as the file system allows: exFAT keeps 11 UTF-16 units without
// control characters and " * / : < > ? \ |, NTFS 32 units; FAT32 keeps 11
// characters of printable ASCII without * ? . , ; : / \ | + = < > [ ] " and no
// leading blank (what either cannot hold becomes '_'). A cut never splits a
// character, and blanks it leaves at the end go. changed (when given) says
// what was changed, empty when nothing.
std::string FitLabel(FileSystemKind kind, const std::string& label, std::string* changed = nullptr);

// The argument vector that makes job's file system in target, a file of the
// partition's size. The label, when used, is one element of its own.
std::vector<std::string> MakeFileSystemArguments(const FileSystemJob& job,
                                                 const std::string& program,
                                                 const std::string& target, bool withLabel);

struct FileSystemOutcome {
    bool ok = false;
    bool timedOut = false;      // the tool hung and was stopped
    bool labelDropped = false;  // the tool refused the label; made without it
    int exitCode = -1;
    std::string message;  // for the trace when it failed
};

// Makes job's file system and copies it into [partitionOffset,
// partitionOffset + partitionLength) of disk. The disk is the caller's and
// should be held exclusively. The label is fitted to the file system first
// (FitLabel; the trace log says what was changed); a tool that still refuses
// it is run once more without it: the label never costs the format.
FileSystemOutcome MakeFileSystemOnRegion(platform::StorageDevice& disk, const FileSystemJob& job,
                                         const FileSystemTools& tools = {});

}  // namespace sealcore

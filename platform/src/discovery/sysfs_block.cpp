/*
 * Reads block device facts from sysfs. Lookups by name, by device number and by mount source all
 * end in blockAt. blockAt resolves a link to its real folder, reads "dev" as major:minor, and
 * treats a folder with a "partition" attribute as a partition whose disk is the parent folder.
 * Text attributes are read whole with trailing whitespace stripped. underlying follows partitions
 * up to their disk and "slaves" down to member devices.
 */
#include "sysfs_block.h"

#include <algorithm>
#include <cstdlib>

#include "platform/atomic_file.h"

namespace fs = std::filesystem;

namespace platform::sysfs {
namespace {

std::optional<Block> blockAt(const fs::path& link) {
    std::error_code ec;
    // Canonicalising turns a class/block link into the device's real folder. For a partition, that
    // folder's parent is the disk's folder.
    fs::path dir = fs::canonical(link, ec);
    if (ec || !fs::is_directory(dir, ec)) return std::nullopt;
    auto dev = attr(dir / "dev");
    if (!dev) return std::nullopt;
    Block b;
    b.name = dir.filename().string();
    b.dir = dir;
    auto colon = dev->find(':');
    // For example, "8:17" gives major 8 and minor 17. Text without a colon is rejected.
    if (colon == std::string::npos) return std::nullopt;
    b.major = static_cast<unsigned>(std::strtoul(dev->c_str(), nullptr, 10));
    b.minor = static_cast<unsigned>(std::strtoul(dev->c_str() + colon + 1, nullptr, 10));
    if (auto part = number(dir / "partition")) {
        b.partition = true;
        b.partitionNumber = static_cast<int>(*part);
        // For example, a folder ending in .../sda/sda1 gives the disk "sda".
        b.disk = dir.parent_path().filename().string();
    } else {
        b.disk = b.name;
    }
    return b;
}

bool safeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

void collect(const linux_env::LinuxEnv& env, const std::string& name, std::set<std::string>& out,
             int depth) {
    // The depth limit of 16 and the visited set stop cycles and deep recursion. A name already in
    // the set is not walked again.
    if (depth > 16 || !out.insert(name).second) return;
    auto b = byName(env, name);
    if (!b) return;
    if (b->partition) collect(env, b->disk, out, depth + 1);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(b->dir / "slaves", ec)) {
        collect(env, e.path().filename().string(), out, depth + 1);
    }
}

}  // namespace

std::optional<std::string> attr(const fs::path& file) {
    auto read = readFile(file);
    if (!read) return std::nullopt;
    std::string& text = read.value;
    // Only trailing newlines, spaces, tabs and carriage returns are removed; leading text is kept.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' ||
                             text.back() == '\r'))
        text.pop_back();
    return text;
}

std::optional<unsigned long long> number(const fs::path& file, int base) {
    auto text = attr(file);
    if (!text) return std::nullopt;
    const char* p = text->c_str();
    while (*p == ' ') ++p;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, base);
    // end equal to p means no digits were read, so the attribute does not count as a number.
    if (end == p) return std::nullopt;
    return v;
}

std::optional<Block> byName(const linux_env::LinuxEnv& env, const std::string& name) {
    // The name must be a single entry of class/block, never a path of its own.
    if (!safeName(name)) return std::nullopt;
    return blockAt(env.sysRoot / "class" / "block" / name);
}

std::optional<Block> byNumber(const linux_env::LinuxEnv& env, unsigned major, unsigned minor) {
    return blockAt(env.sysRoot / "dev" / "block" /
                   (std::to_string(major) + ":" + std::to_string(minor)));
}

std::optional<Block> byMountSource(const linux_env::LinuxEnv& env, unsigned major, unsigned minor,
                                   const std::string& source) {
    // Major 0 is the anonymous device number, which has no dev/block entry, so the source path is
    // used instead.
    if (major != 0) {
        if (auto b = byNumber(env, major, minor)) return b;
    }
    // Some file systems (btrfs) show an anonymous device number; the source
    // names the node, possibly through a link (/dev/mapper/x -> ../dm-0).
    if (source.rfind("/dev/", 0) != 0) return std::nullopt;
    std::error_code ec;
    // The part after "/dev/" is joined to devRoot. For example, /dev/mapper/x resolves through its
    // link to dm-0, and that final name is looked up.
    fs::path node = fs::weakly_canonical(env.devRoot / source.substr(5), ec);
    if (ec) return std::nullopt;
    return byName(env, node.filename().string());
}

std::vector<Block> partitionsOf(const linux_env::LinuxEnv& env, const std::string& disk) {
    std::vector<Block> out;
    auto d = byName(env, disk);
    if (!d || d->partition) return out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(d->dir, ec)) {
        // Only subfolders with a partition attribute, such as sda1, count as partitions; folders
        // like queue are skipped.
        if (!fs::exists(e.path() / "partition")) continue;
        if (auto b = blockAt(e.path())) out.push_back(*b);
    }
    // Sorting by number puts sda2 before sda10, which plain name order would not.
    std::sort(out.begin(), out.end(),
              [](const Block& a, const Block& b) { return a.partitionNumber < b.partitionNumber; });
    return out;
}

std::set<std::string> underlying(const linux_env::LinuxEnv& env, const std::string& name) {
    std::set<std::string> out;
    collect(env, name, out, 0);
    return out;
}

}  // namespace platform::sysfs

/*
 * Renews the tool's own program on a drive's CD-ROM area. UpdateToolOnDrive reads the version of
 * the running program and of the copy on the drive's tool volume, and only when the running one is
 * newer calls PresetToolImage. That step copies the program into a private run folder, builds an
 * ISO image from it and pads the image to whole sectors. It then hands the image to the record's
 * session, which writes it and reads it back. ToolImagePlaces supplies the temp folder, the
 * program path and the volume lookup, so other places can be given in their stead.
 */
#include "vaultora/tool_image_updater.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "device/tool/file_version.h"
#include "device/tool/tool_volume.h"
#include "iso/iso_image_builder.h"
#include "platform/paths.h"
#include "vaultora/item_data.h"
#include "vaultora/vendor_transport.h"

namespace vaultora {
namespace {

namespace fs = std::filesystem;

// The image is padded to this size because WriteToolImage takes only whole 512-byte sectors.
constexpr size_t kSectorBytes = 512;

// A private folder made for one run (mkdtemp) and removed with everything in
// it when the run ends, links removed and never followed.
class RunFolder {
  public:
    // mkdtemp fills in the XXXXXX in place. On failure path_ stays empty, the destructor does
    // nothing, and PresetToolImage gives up.
    explicit RunFolder(const fs::path& parent) {
        std::string pattern = (parent / "Vaultora-image.XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    // RemoveTempTree empties the folder and fs::remove then deletes it; errors are ignored so
    // destruction never throws.
    ~RunFolder() {
        if (path_.empty()) return;
        RemoveTempTree(path_);
        std::error_code ec;
        fs::remove(path_, ec);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The image file's bytes followed by zeros up to a whole number of sectors;
// nullopt when it cannot be read or is larger than a drive takes.
std::optional<std::vector<uint8_t>> ReadImage(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    std::error_code ec;
    const uintmax_t size = fs::file_size(image, ec);
    if (!in || ec || size > kMaxToolImageBytes) return std::nullopt;
    // Rounds up to whole sectors with zero fill: a 1000-byte image becomes 1024 bytes with 24
    // zeros. A 0-byte image gives an empty vector, which WriteToolImage refuses with EINVAL.
    std::vector<uint8_t> bytes((size + kSectorBytes - 1) / kSectorBytes * kSectorBytes, 0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    // A short read counts as unreadable, not as a smaller image.
    if (static_cast<uintmax_t>(in.gcount()) != size) return std::nullopt;
    return bytes;
}

}  // namespace

ToolImagePlaces DefaultToolImagePlaces() {
    ToolImagePlaces places;
    places.tempFolder = platform::tempFolder();
    places.program = platform::programFile();
    places.toolVolume = [](int physicalNumber) { return FindToolVolume(physicalNumber); };
    return places;
}

std::optional<std::array<uint32_t, 4>> ParseVersionText(const std::string& text) {
    std::array<uint32_t, 4> parts{};
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const size_t start = at;
        uint64_t value = 0;
        // Capping a part at 10 digits keeps value well inside uint64, so the UINT32_MAX check
        // below cannot be fooled by wraparound.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 10) {
            value = value * 10 + static_cast<uint64_t>(text[at] - '0');
            ++at;
        }
        if (at == start || value > UINT32_MAX) return std::nullopt;
        parts[i] = static_cast<uint32_t>(value);
    }
    if (at != text.size()) return std::nullopt;
    return parts;
}

bool IsNewerVersion(const std::string& running, const std::string& onDrive) {
    const auto a = ParseVersionText(running);
    const auto b = ParseVersionText(onDrive);
    return a && b && *a > *b;
}

void RemoveTempTree(const fs::path& folder) {
    std::error_code ec;
    // The loop stops at the first iteration error; entries already reached are removed, and the
    // folder itself stays for the caller.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        // remove_all removes a link itself, never what it points to.
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

ToolImageUpdater::ToolImageUpdater(std::shared_ptr<ItemData> record, ToolImagePlaces places)
    : record_(std::move(record)), places_(std::move(places)) {}

void ToolImageUpdater::UpdateToolOnDrive() {
    // Each early return leaves the drive untouched: no record, no volume, no tool file on it, or a
    // version that cannot be read.
    if (!record_ || !places_.toolVolume) return;
    const std::string volume = places_.toolVolume(record_->driveNumber);
    if (volume.empty()) return;
    const fs::path onDrive = sealcore::FindToolIn(volume);
    if (onDrive.empty()) return;
    const auto running = sealcore::GetFileVersionText(places_.program);
    if (!running) return;
    const auto copy = sealcore::GetFileVersionText(onDrive);
    if (!copy) return;
    if (IsNewerVersion(*running, *copy)) PresetToolImage();
}

bool ToolImageUpdater::PresetToolImage() {
    if (!record_ || places_.program.empty()) return false;
    RunFolder run(places_.tempFolder);
    if (run.path().empty()) return false;
    const fs::path work = run.path() / "AES_TEMP__";
    const fs::path images = run.path() / "AES_TEMP__ISO";
    // The program goes into work and the image into a separate folder, so the image is not part of
    // its own input. Both folders are private (0700).
    if (::mkdir(work.c_str(), 0700) != 0 || ::mkdir(images.c_str(), 0700) != 0) return false;
    const fs::path image = images / "vaultora.iso";

    // An image without the program would replace a working copy on the drive with nothing.
    std::error_code ec;
    if (!fs::copy_file(places_.program, work / kToolFileName, fs::copy_options::overwrite_existing,
                       ec)) {
        std::fprintf(stderr, "cannot copy %s: %s\n", places_.program.c_str(), ec.message().c_str());
        return false;
    }
    // Any nonzero result of MakeIsoImage is taken as failure.
    if (iso::MakeIsoImage(work.string(), image.string())) return false;
    const auto bytes = ReadImage(image);
    if (!bytes) return false;
    // The result is true only when the write and the read-back both succeeded; the run folder is
    // removed on every return.
    const platform::Status written = record_->session.WriteToolImage(bytes->data(), bytes->size());
    if (!written)
        TraceRefusal("the tool's copy is not renewed", record_->session.PhysicalNumber(), written);
    return written.ok();
}

}  // namespace vaultora

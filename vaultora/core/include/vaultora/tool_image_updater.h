// Keeps the tool's own copy on a drive's CD-ROM area current: the running
// program copied into a work folder, the folder made an ISO 9660 image, and
// the image written to the drive through its session.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vaultora {

struct ItemData;

// The program's name on the drive and in the work folder.
inline constexpr char kToolFileName[] = "Vaultora";
// The largest image that is written to a drive: 500 MiB.
inline constexpr uint64_t kMaxToolImageBytes = 524288000;

// Where the updater finds things; the defaults are the system's.
struct ToolImagePlaces {
    std::filesystem::path tempFolder;  // the work folders are made in here
    std::filesystem::path program;     // the running program, copied to the drive
    // The mount root of the drive's CD-ROM volume that holds the tool; empty when none.
    std::function<std::string(int physicalNumber)> toolVolume;
};

// $TMPDIR (or /tmp), /proc/self/exe and the drive's own CD-ROM volume.
ToolImagePlaces DefaultToolImagePlaces();

// "major.minor.build.revision" as four numbers; nullopt for any other text.
std::optional<std::array<uint32_t, 4>> ParseVersionText(const std::string& text);

// Whether the running program's version is newer than the drive copy's,
// compared part by part as numbers (1.0.0.10 is newer than 1.0.0.9). A text
// that is not a version is never newer nor older: false.
bool IsNewerVersion(const std::string& running, const std::string& onDrive);

// Empties folder: everything in it is removed, links themselves and never what
// they point to. The folder stays; failures are ignored.
void RemoveTempTree(const std::filesystem::path& folder);

class ToolImageUpdater {
  public:
    explicit ToolImageUpdater(std::shared_ptr<ItemData> record,
                              ToolImagePlaces places = DefaultToolImagePlaces());

    // Rewrites the drive's tool image when the running program is newer than
    // the copy on the drive's CD-ROM volume; nothing happens without a copy
    // there, without a version on either side, or when the copy is not older.
    void UpdateToolOnDrive();

    // Writes the running program onto the drive: true when the image was
    // built, written and read back equal. The work folders are private ones
    // made for the call and removed with everything in them before it returns.
    bool PresetToolImage();

  private:
    std::shared_ptr<ItemData> record_;
    ToolImagePlaces places_;
};

}  // namespace vaultora

// The tool's settings per user: display language, accepted agreement, and the
// password digests of drives that unlock by themselves on this computer.
#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vaultora {

class AppRegistry {
  public:
    // The store of the running program; made on first use.
    static AppRegistry& Instance();
    // A store for a program of that base name ("Vaultora" for the shipped file).
    explicit AppRegistry(std::string programBaseName);

    // The key of the settings: "software\Vaultora\<program base name>";
    // nullopt when the program's name is not known.
    std::optional<std::string> OpenKey() const;

    // Writes a text value; without text, deletes the value. False when the
    // store could not be written.
    bool SetValue(std::string_view name, std::optional<std::string_view> text);
    // The text of a value; empty when the key or the value is missing or not text.
    std::string GetValue(std::string_view name) const;
    std::optional<uint32_t> GetDword(std::string_view name) const;

    // "Disclaimer" = 1: the agreement was accepted.
    bool SetDisclaimer();
    // "Disclaimer" reads as a non-zero number.
    bool IsDisclaimerAccepted() const;

  private:
    bool Written(bool ok) const;

    std::string toolName_ = "Vaultora";
    std::string programBaseName_;
};

// The program file's name without folder and extension.
std::string ProgramBaseName(const std::filesystem::path& programFile);

// The caption of the automatic-unlock box: the text of "STRID_USER_UNLOCK"
// with the current user's name in its place.
QString GetUserUnlockText();

}  // namespace vaultora

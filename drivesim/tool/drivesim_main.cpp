// drivesim: creates, lists, attaches, detaches, inspects and breaks
// simulated drives, so a person or a test sets up a scene in one line.
#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "drivesim/drive.h"
#include "drivesim/scene_time.h"
#include "platform/named_ipc.h"

namespace {

namespace fs = std::filesystem;
using drivesim::Drive;

// Exit codes: 2 when the command line is malformed, 1 when a well-formed command fails; success is
// 0.
constexpr int kUsageError = 2;
constexpr int kFailed = 1;

// Printed to stderr after every usage error and to stdout for --help.
const char* kUsage =
    "usage:\n"
    "  drivesim --root DIR create NAME [--serial S] [--model M] [--fw-version V]\n"
    "           [--capacity BYTES] [--pid 0x00C0|0x00C1] [--password P] [--label L]\n"
    "           [--bus usb|sata|nvme] [--usb-bridge jmicron|ea|realtek]\n"
    "           [--controller FAMILY [--tag T]]\n"
    "           [--security on|enhanced|frozen]\n"
    "  drivesim --root DIR list\n"
    "  drivesim --root DIR show NAME\n"
    "  drivesim --root DIR attach NAME | detach NAME | remove NAME\n"
    "  drivesim --root DIR fault NAME KIND [--count N] [--sense K/ASC/ASCQ] [--delay-ms D] "
    "[--detach]\n"
    "           [--after KIND2]   (only the KIND commands after a KIND2 command count)\n"
    "  drivesim --root DIR fault NAME clear\n"
    "  drivesim --root DIR log NAME\n"
    "  drivesim --root DIR time real|simulated\n"
    "--root defaults to $DRIVESIM_ROOT. --bus usb (the default) makes the SM2320 USB\n"
    "drive; sata and nvme make a disk inside the computer (--usb-bridge puts an nvme disk\n"
    "in a USB enclosure with that bridge), with --controller a drive of\n"
    "the older library's controller families (FAMILY: generic, ...; T: its family tag,\n"
    "1, 7, 8, 9 or 17 for SATA, 2, 5, 6, 10, 11, 12, 5220, 1202A, 1202B or 1202C for NVMe).\n";

// Returns kUsageError so a caller can report and exit in one return statement.
int usage(const std::string& message) {
    std::cerr << "drivesim: " << message << "\n" << kUsage;
    return kUsageError;
}

int failed(const std::string& message) {
    std::cerr << "drivesim: " << message << "\n";
    return kFailed;
}

// Accepts only a whole unsigned number: a leading sign is refused because strtoull would take "-1"
// and negate it to the largest value, errno catches overflow, and a nonzero end catches trailing
// text, so "4096" gives 4096 while "4096k" gives nothing.
std::optional<uint64_t> parseNumber(const std::string& text, int base = 10) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno || *end) return std::nullopt;
    return v;
}

// Options of one command: "--name value" pairs and bare flags.
struct Options {
    // Arguments not starting with "--", in the order given.
    std::vector<std::string> positional;
    // One value per valued option; a second occurrence is an error.
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
};

// Splits args into positional words, valued options and bare flags, with the allowed names passed
// in per command. For example {"d1", "--count", "3", "--detach"} gives positional d1, --count 3
// and the --detach flag. Returns false with error set at the first unknown name, missing value or
// repeated valued option.
bool parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                  const std::vector<std::string>& bare, Options& out, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.rfind("--", 0) != 0) {
            out.positional.push_back(a);
            continue;
        }
        std::string name = a, value;
        bool inlineValue = false;
        // Splitting at the first '=' lets the value itself contain '='.
        if (size_t eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inlineValue = true;
        }
        // A bare name written with "=value" is not a flag; unless it is also valued it ends as an
        // unknown option.
        if (std::find(bare.begin(), bare.end(), name) != bare.end() && !inlineValue) {
            out.flags[name] = true;
        } else if (std::find(valued.begin(), valued.end(), name) != valued.end()) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = name + " needs a value";
                    return false;
                }
                // The next argument is taken as the value even if it starts with "--".
                value = args[++i];
            }
            if (out.values.count(name)) {
                error = name + " given twice";
                return false;
            }
            out.values[name] = value;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    return true;
}

// E.g. 0xC0 prints as "0x00C0"; the eight-byte buffer holds the longest result, "0xFFFF", and its
// terminator.
std::string hex4(uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// Every key is always written: missing optional parts become JSON null rather than being left out,
// and byte counts go in as UInt64 so large capacities are kept exactly.
Json::Value toJson(const drivesim::DriveInfo& d) {
    Json::Value v;
    v["name"] = d.name;
    v["number"] = d.number;
    v["serial"] = d.serial;
    v["model"] = d.model;
    v["firmwareVersion"] = d.firmwareVersion;
    v["bridgeFirmwareVersion"] = d.bridgeVersion;
    v["attached"] = d.attached;
    v["encrypted"] = d.encrypted;
    v["locked"] = d.locked;
    v["deviceName"] = d.deviceName;
    v["failedUnlocks"] = d.failedUnlocks;
    v["capacityBytes"] = Json::UInt64(d.capacityBytes);
    v["vendorId"] = hex4(d.vendorId);
    v["productId"] = hex4(d.productId);
    v["bcdUSB"] = hex4(d.bcdUsb);
    v["fileSystem"] = d.fileSystem ? Json::Value(*d.fileSystem) : Json::Value();
    v["label"] = d.label;
    v["volume"] = d.volume ? Json::Value(d.volume->mountPoint.string()) : Json::Value();
    v["cdVolume"] = d.cdVolume ? Json::Value(d.cdVolume->mountPoint.string()) : Json::Value();
    // sata is tested first, so a record with both flags reads as sata; neither gives usb.
    v["bus"] = d.sata ? "sata" : d.nvme ? "nvme" : "usb";
    v["usbBridge"] = d.nvmeBridge.empty() ? Json::Value() : Json::Value(d.nvmeBridge);
    v["controller"] = d.controller.empty() ? Json::Value() : Json::Value(d.controller);
    // An empty hash means no firmware image, shown as null; otherwise an object with its size and
    // hash.
    if (d.firmwareImageSha256.empty()) {
        v["firmwareImage"] = Json::Value();
    } else {
        v["firmwareImage"]["bytes"] = Json::UInt64(d.firmwareImageBytes);
        v["firmwareImage"]["sha256"] = d.firmwareImageSha256;
    }
    v["folder"] = d.folder.string();
    return v;
}

void printJson(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    std::cout << Json::writeString(b, v) << "\n";
}

// Prints the reason Drive::open gave and hands back the null pointer, so callers only need to
// return kFailed.
std::unique_ptr<Drive> openOrComplain(const fs::path& root, const std::string& name) {
    std::string error;
    auto drive = Drive::open(root, name, &error);
    if (!drive) std::cerr << "drivesim: " << error << "\n";
    return drive;
}

// Builds a DriveSpec from the options, changing only the fields whose option was given, and
// creates the drive under root with the one positional NAME.
int create(const fs::path& root, const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!parseOptions(args,
                      {"--serial", "--model", "--fw-version", "--capacity", "--pid", "--password",
                       "--label", "--bus", "--usb-bridge", "--controller", "--tag", "--security"},
                      {}, o, error)) {
        return usage(error);
    }
    if (o.positional.size() != 1) return usage("create takes one NAME");
    drivesim::DriveSpec spec;
    if (o.values.count("--serial")) spec.serial = o.values["--serial"];
    if (o.values.count("--model")) spec.model = o.values["--model"];
    if (o.values.count("--fw-version")) spec.firmwareVersion = o.values["--fw-version"];
    if (o.values.count("--label")) spec.label = o.values["--label"];
    if (o.values.count("--password")) spec.password = o.values["--password"];
    if (o.values.count("--capacity")) {
        auto bytes = parseNumber(o.values["--capacity"]);
        if (!bytes) return usage("--capacity takes a number of bytes");
        spec.capacityBytes = *bytes;
    }
    if (o.values.count("--pid")) {
        std::string p = o.values["--pid"];
        // The id must be written in hex with a 0x or 0X prefix; "192" is refused, and only the two
        // product constants are accepted.
        auto pid = p.rfind("0x", 0) == 0 || p.rfind("0X", 0) == 0 ? parseNumber(p.substr(2), 16)
                                                                  : std::nullopt;
        if (!pid ||
            (*pid != drivesim::kProductFirstEdition && *pid != drivesim::kProductSecondEdition)) {
            return usage("--pid takes 0x00C0 or 0x00C1");
        }
        spec.productId = uint16_t(*pid);
    }
    if (o.values.count("--bus")) {
        const std::string& bus = o.values["--bus"];
        if (bus != "usb" && bus != "sata" && bus != "nvme")
            return usage("--bus takes usb, sata or nvme");
        // "usb" clears both bus flags; leaving --bus out keeps whatever DriveSpec starts with.
        spec.sata = bus == "sata";
        spec.nvme = bus == "nvme";
    }
    if (o.values.count("--usb-bridge")) spec.nvmeBridge = o.values["--usb-bridge"];
    if (o.values.count("--controller")) {
        spec.controller.family = o.values["--controller"];
        // The default tag follows the bus, which is why --bus is read before --controller: "1" on
        // SATA, "2" otherwise; --tag, read next, replaces it.
        spec.controller.tag = spec.sata ? "1" : "2";
    }
    if (o.values.count("--tag")) {
        if (spec.controller.family.empty()) return usage("--tag needs --controller");
        spec.controller.tag = o.values["--tag"];
    }
    if (o.values.count("--security")) {
        const std::string& s = o.values["--security"];
        if (s != "on" && s != "enhanced" && s != "frozen")
            return usage("--security takes on, enhanced or frozen");
        // Each of the three values turns security support on; enhanced and frozen also set their
        // own flag.
        spec.security.supported = true;
        spec.security.enhancedEraseSupported = s == "enhanced";
        spec.security.frozen = s == "frozen";
    }
    // A refusal from createDrive exits with the usage code, not kFailed.
    if (!drivesim::createDrive(root, o.positional[0], spec, &error)) return usage(error);
    return 0;
}

// Adds one fault to a drive, or with KIND "clear" removes all of them. Every option is checked
// before the drive is opened, so a bad command line never touches the drive.
int fault(const fs::path& root, const std::vector<std::string>& args) {
    Options o;
    std::string error;
    if (!parseOptions(args, {"--count", "--sense", "--delay-ms", "--after"}, {"--detach"}, o,
                      error)) {
        return usage(error);
    }
    if (o.positional.size() != 2) return usage("fault takes NAME and KIND");
    const std::string& kind = o.positional[1];
    bool clear = kind == "clear";
    if (!clear && !drivesim::isKnownKind(kind)) {
        std::string kinds;
        for (auto k : drivesim::commandKinds()) kinds += " " + std::string(k);
        return usage("unknown command kind '" + kind + "'; kinds:" + kinds);
    }
    if (clear && (!o.values.empty() || !o.flags.empty()))
        return usage("fault NAME clear takes no options");

    drivesim::Fault f;
    f.kind = kind;
    std::optional<uint64_t> count;
    if (o.values.count("--count")) {
        count = parseNumber(o.values["--count"]);
        // The cap keeps the later int conversions of the count in range.
        if (!count || *count > 1000000000) return usage("--count takes a number");
    }
    if (o.values.count("--sense")) {
        auto s = drivesim::parseSense(o.values["--sense"]);
        if (!s) return usage("--sense takes K/ASC/ASCQ in hex, e.g. 3/11/0");
        f.sense = *s;
    }
    if (o.values.count("--after")) {
        f.after = o.values["--after"];
        if (!drivesim::isKnownKind(f.after)) return usage("unknown command kind '" + f.after + "'");
    }
    bool detach = o.flags.count("--detach");
    bool delay = o.values.count("--delay-ms");
    if (delay) {
        auto ms = parseNumber(o.values["--delay-ms"]);
        // 3600000 ms is one hour, well within uint32_t.
        if (!ms || *ms > 3600000) return usage("--delay-ms takes milliseconds");
        f.delayMs = uint32_t(*ms);
        // Without --count the delay count is -1.
        f.delayCount = count ? int(*count) : -1;
    }
    if (detach) f.detachAfter = count ? int(*count) : 0;
    // failCount is set when --sense is given or when neither --delay-ms nor --detach is, taking
    // --count or 1: "fault d1 KIND" fails one command, "--delay-ms 50" alone only delays, and
    // "--detach --count 3" sets detachAfter to 3 without a failure count.
    if (o.values.count("--sense") || (!delay && !detach)) f.failCount = count ? int(*count) : 1;

    auto drive = openOrComplain(root, o.positional[0]);
    if (!drive) return kFailed;
    if (clear) return drive->clearFaults() ? 0 : failed("drive is gone");
    // --count 0 without --detach clears the faults of this kind instead of adding one; with
    // --detach it adds a fault with detachAfter 0.
    if (count && *count == 0 && !detach) {
        return drive->clearFaults(kind) ? 0 : failed("drive is gone");
    }
    return drive->addFault(f) ? 0 : failed("drive is gone");
}

}  // namespace

// Reads the global options before the command, stopping at the first argument not starting with
// "--", then dispatches on the command word with the remaining arguments.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    fs::path root;
    // The environment value is read first so a --root option overrides it.
    if (const char* env = std::getenv("DRIVESIM_ROOT"); env && *env) root = env;
    size_t i = 0;
    while (i < args.size() && args[i].rfind("--", 0) == 0) {
        // A trailing "--root" with no value matches no branch and is reported as an unknown
        // option.
        if (args[i] == "--root" && i + 1 < args.size()) {
            root = args[i + 1];
            i += 2;
        } else if (args[i].rfind("--root=", 0) == 0) {
            root = args[i].substr(7);
            ++i;
        } else if (args[i] == "--help" || args[i] == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            return usage("unknown option " + args[i]);
        }
    }
    if (root.empty()) return usage("no --root and no DRIVESIM_ROOT");
    if (i >= args.size()) return usage("no command");
    std::string command = args[i];
    std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());

    if (command == "create") return create(root, rest);
    if (command == "fault") return fault(root, rest);
    if (command == "time") {
        if (rest.size() != 1 || (rest[0] != "real" && rest[0] != "simulated"))
            return usage("time takes real or simulated");
        std::string error;
        const auto time =
            rest[0] == "real" ? drivesim::SceneTime::Real : drivesim::SceneTime::Simulated;
        return drivesim::setSceneTime(root, time, &error) ? 0 : failed(error);
    }
    // Drives that fail to open are left out silently; with none the output is an empty JSON array.
    if (command == "list") {
        if (!rest.empty()) return usage("list takes no arguments");
        Json::Value all(Json::arrayValue);
        for (const auto& name : drivesim::listDrives(root)) {
            if (auto drive = Drive::open(root, name)) all.append(toJson(drive->info()));
        }
        printJson(all);
        return 0;
    }
    if (command == "show" || command == "attach" || command == "detach" || command == "remove" ||
        command == "log") {
        // An option in place of NAME is refused here so it isn't taken for a drive name.
        if (rest.size() != 1 || rest[0].rfind("--", 0) == 0)
            return usage(command + " takes one NAME");
        const std::string& name = rest[0];
        // The name is checked before removeDrive or Drive::open sees it.
        if (!drivesim::isValidDriveName(name)) return usage("bad drive name '" + name + "'");
        // remove works on the name alone and does not open the drive first.
        if (command == "remove") {
            std::string error;
            if (!drivesim::removeDrive(root, name, &error)) return failed(error);
            // The scene's named locks and shared blocks go with its last drive
            // (those still in use stay with their users).
            if (drivesim::listDrives(root).empty()) platform::removeUnusedIpcObjects(root);
            return 0;
        }
        auto drive = openOrComplain(root, name);
        if (!drive) return kFailed;
        if (command == "show") {
            printJson(toJson(drive->info()));
            return 0;
        }
        if (command == "attach") return drive->attach() ? 0 : failed("drive is gone");
        if (command == "detach") return drive->detach() ? 0 : failed("drive is gone");
        // Only log is left at this point; it prints the drive's command log one entry per line.
        for (const auto& line : drive->commandLog()) std::cout << line << "\n";
        return 0;
    }
    return usage("unknown command '" + command + "'");
}

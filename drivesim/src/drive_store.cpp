/*
 * Turns a drive's Identity and State into indented JSON text and back, and writes files whole
 * through a temporary file that is renamed over the target. The readers go through a per-type
 * ParseMemo keyed by the full text, so repeated opens of an unchanged file reuse one parsed copy.
 * Optional fields are written only when they hold something and are read back with matching
 * defaults, so writer and reader must agree on key names and defaults. syncVolumeFolder renames
 * the volume folder between its mounted and hidden names so that it follows volumeMounted.
 */
#include "drive_store.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/atomic_file.h"

namespace drivesim::store {
namespace {

namespace fs = std::filesystem;

std::string write(const Json::Value& v) {
    // Both identity and state files use two-space indentation and end with a newline.
    Json::StreamWriterBuilder b;
    b["indentation"] = "  ";
    return Json::writeString(b, v) + "\n";
}

// Every open of a drive reads its identity and state, and a drive list opens
// each drive several times; parsing the same bytes again costs most of such
// a list. Parsing is a pure function of the text, so the memo is keyed by the
// whole text: a changed file is a new key and never finds an old answer.
template <typename T>
class ParseMemo {
  public:
    template <typename Parse>
    std::optional<T> get(const std::string& text, Parse parse) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = memo_.find(text);
            if (it != memo_.end()) return it->second;
        }
        std::optional<T> parsed = parse(text);
        // Failures are not memoized, so a broken file is parsed again on every read.
        if (!parsed) return parsed;
        std::lock_guard<std::mutex> lock(mu_);
        // At 64 entries the whole map is dropped instead of evicting one entry, and later reads
        // fill it again.
        if (memo_.size() >= kEntries) memo_.clear();  // stale states; a scene has few drives
        memo_.emplace(text, *parsed);
        return parsed;
    }

  private:
    static constexpr size_t kEntries = 64;
    std::mutex mu_;
    std::unordered_map<std::string, T> memo_;
};

std::optional<Json::Value> parse(const std::string& text) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string errors;
    // The top level must be a JSON object; an array or a scalar is rejected just like a syntax
    // error.
    if (!r->parse(text.data(), text.data() + text.size(), &v, &errors) || !v.isObject()) {
        return std::nullopt;
    }
    return v;
}

template <size_t N>
Json::Value hexValue(const std::array<uint8_t, N>& a) {
    return hexOf(a.data(), a.size());
}

template <size_t N>
bool readHex(const Json::Value& v, std::array<uint8_t, N>& out) {
    // A missing key reads as null and so fails the string check, like any value that bytesFromHex
    // rejects.
    return v.isString() && bytesFromHex(v.asString(), out.data(), N);
}

Json::Value faultToJson(const Fault& f) {
    Json::Value v;
    v["kind"] = f.kind;
    v["failCount"] = f.failCount;
    v["sense"] = formatSense(f.sense);
    v["delayMs"] = f.delayMs;
    v["delayCount"] = f.delayCount;
    v["detachAfter"] = f.detachAfter;
    if (!f.after.empty()) v["after"] = f.after;
    // afterCount is written only alongside a trigger, and only when it differs from 1;
    // faultFromJson reads a missing afterCount as 1, so the value survives the round trip.
    if (!f.after.empty() && f.afterCount != 1) v["afterCount"] = f.afterCount;
    return v;
}

Fault faultFromJson(const Json::Value& v) {
    Fault f;
    f.kind = v["kind"].asString();
    f.failCount = v["failCount"].asInt();
    // Sense text that does not parse leaves Fault's default sense in place.
    if (auto s = parseSense(v["sense"].asString())) f.sense = *s;
    f.delayMs = v["delayMs"].asUInt();
    // delayCount and detachAfter read as -1 when absent.
    f.delayCount = v.get("delayCount", -1).asInt();
    f.detachAfter = v.get("detachAfter", -1).asInt();
    f.after = v["after"].asString();
    f.afterCount = v.get("afterCount", 1).asInt();
    return f;
}

Json::Value controllerToJson(const ControllerSpec& c) {
    Json::Value v;
    v["family"] = c.family;
    v["tag"] = c.tag;
    if (c.tagText) v["tagText"] = *c.tagText;
    if (c.authKeyText) v["authKeyText"] = *c.authKeyText;
    v["scrambled"] = c.scrambled;
    v["firmwareName"] = c.firmwareName;
    v["flashId"] = c.flashId;
    v["flashChips"] = c.flashChips;
    v["downloadSupported"] = c.downloadSupported;
    v["downloadBlocksMax"] = c.downloadBlocksMax;
    v["firmwareSlots"] = c.firmwareSlots;
    v["firstSlotReadOnly"] = c.firstSlotReadOnly;
    v["activateWithoutReset"] = c.activateWithoutReset;
    // A zero sourceStatus and a false mapIncomplete are left out, and the reader reads both
    // missing keys back as 0 and false.
    if (c.sourceStatus) v["sourceStatus"] = c.sourceStatus;
    if (c.mapIncomplete) v["mapIncomplete"] = true;
    return v;
}

ControllerSpec controllerFromJson(const Json::Value& v) {
    ControllerSpec c;
    c.family = v["family"].asString();
    // Reading with the field's own current value as the fallback keeps ControllerSpec's defaults
    // for absent keys. Keys read through operator[] fall back to false or 0 instead.
    c.tag = v.get("tag", c.tag).asString();
    if (v["tagText"].isString()) c.tagText = v["tagText"].asString();
    if (v["authKeyText"].isString()) c.authKeyText = v["authKeyText"].asString();
    c.scrambled = v["scrambled"].asBool();
    c.firmwareName = v.get("firmwareName", c.firmwareName).asString();
    c.flashId = v.get("flashId", c.flashId).asString();
    // The narrowing casts keep only the low bits, so a flashChips of 300 becomes 44.
    c.flashChips = uint8_t(v.get("flashChips", c.flashChips).asUInt());
    c.downloadSupported = v.get("downloadSupported", c.downloadSupported).asBool();
    c.downloadBlocksMax = uint16_t(v.get("downloadBlocksMax", c.downloadBlocksMax).asUInt());
    c.firmwareSlots = uint8_t(v.get("firmwareSlots", c.firmwareSlots).asUInt());
    c.firstSlotReadOnly = v["firstSlotReadOnly"].asBool();
    c.activateWithoutReset = v.get("activateWithoutReset", c.activateWithoutReset).asBool();
    c.sourceStatus = uint8_t(v["sourceStatus"].asUInt());
    c.mapIncomplete = v["mapIncomplete"].asBool();
    return c;
}

}  // namespace

std::string identityToJson(const Identity& id) {
    Json::Value v;
    v["number"] = id.number;
    v["personality"] = id.personality;
    v["serial"] = id.serial;
    v["model"] = id.model;
    v["firmwareVersion"] = id.firmwareVersion;
    v["capacityBytes"] = Json::UInt64(id.capacityBytes);
    v["cdromBytes"] = Json::UInt64(id.cdromBytes);
    v["vendorId"] = id.vendorId;
    v["productId"] = id.productId;
    v["bcdUsb"] = id.bcdUsb;
    // Stored as a one-character string; the reader takes its first character, or '1' when it is
    // empty.
    v["linkGeneration"] = std::string(1, id.linkGeneration);
    v["usbManufacturer"] = id.usbManufacturer;
    v["usbProduct"] = id.usbProduct;
    v["usbSerial"] = id.usbSerial;
    v["bridgeText"] = id.bridgeText;
    v["bridgeDeciphers"] = id.bridgeDeciphers;
    // The keys are written only when the drive overrides them; when they are absent, effectiveKeys
    // uses the keys provider.
    if (id.bridgeTextKey) v["bridgeTextKey"] = hexValue(*id.bridgeTextKey);
    if (id.secureChannelMask) v["secureChannelMask"] = hexValue(*id.secureChannelMask);
    Json::Value smart(Json::arrayValue);
    for (const auto& a : id.smart) {
        Json::Value s;
        s["id"] = a.id;
        s["flags"] = a.flags;
        s["current"] = a.current;
        s["worst"] = a.worst;
        s["raw"] = Json::UInt64(a.raw);
        s["threshold"] = a.threshold;
        smart.append(s);
    }
    v["smart"] = smart;
    if (id.sata) v["sata"] = true;
    if (id.nvme) v["nvme"] = true;
    if (!id.nvmeBridge.empty()) v["nvmeBridge"] = id.nvmeBridge;
    if (id.systemDisk) v["systemDisk"] = true;
    if (id.removableMedium) v["removableMedium"] = true;
    // The security object is written only when the feature is supported, and on reading its
    // presence alone sets supported.
    if (id.security.supported) {
        Json::Value& s = v["security"];
        s["enhancedEraseSupported"] = id.security.enhancedEraseSupported;
        s["frozen"] = id.security.frozen;
        s["normalEraseTime"] = id.security.normalEraseTime;
        s["enhancedEraseTime"] = id.security.enhancedEraseTime;
    }
    if (id.hasController()) {
        v["controller"] = controllerToJson(id.controller);
        // The reader rejects an identity whose controller object has no decodable controllerKey.
        v["controllerKey"] = hexValue(id.controllerKey);
    }
    return write(v);
}

namespace {

std::optional<Identity> parseIdentity(const std::string& text) {
    auto pv = parse(text);
    if (!pv) return std::nullopt;
    const Json::Value& v = *pv;
    Identity id;
    id.number = v["number"].asInt();
    id.personality = v.get("personality", "sm2320").asString();
    id.serial = v["serial"].asString();
    id.model = v["model"].asString();
    id.firmwareVersion = v["firmwareVersion"].asString();
    id.capacityBytes = v["capacityBytes"].asUInt64();
    id.cdromBytes = v["cdromBytes"].asUInt64();
    id.vendorId = uint16_t(v["vendorId"].asUInt());
    id.productId = uint16_t(v["productId"].asUInt());
    id.bcdUsb = uint16_t(v["bcdUsb"].asUInt());
    std::string gen = v["linkGeneration"].asString();
    id.linkGeneration = gen.empty() ? '1' : gen[0];
    id.usbManufacturer = v["usbManufacturer"].asString();
    id.usbProduct = v["usbProduct"].asString();
    id.usbSerial = v["usbSerial"].asString();
    id.bridgeText = v["bridgeText"].asString();
    // A missing bridgeDeciphers reads as false.
    id.bridgeDeciphers = v["bridgeDeciphers"].asBool();
    // One buffer serves both keys; each optional is set only when its own decode succeeds.
    TeaKey k;
    if (readHex(v["bridgeTextKey"], k)) id.bridgeTextKey = k;
    if (readHex(v["secureChannelMask"], k)) id.secureChannelMask = k;
    id.sata = v.get("sata", false).asBool();
    id.nvme = v.get("nvme", false).asBool();
    id.nvmeBridge = v.get("nvmeBridge", "").asString();
    id.systemDisk = v.get("systemDisk", false).asBool();
    id.removableMedium = v.get("removableMedium", false).asBool();
    if (const Json::Value& s = v["security"]; s.isObject()) {
        id.security.supported = true;
        id.security.enhancedEraseSupported = s["enhancedEraseSupported"].asBool();
        id.security.frozen = s["frozen"].asBool();
        id.security.normalEraseTime = uint16_t(s["normalEraseTime"].asUInt());
        id.security.enhancedEraseTime = uint16_t(s["enhancedEraseTime"].asUInt());
    }
    if (v["controller"].isObject()) {
        id.controller = controllerFromJson(v["controller"]);
        if (!readHex(v["controllerKey"], id.controllerKey)) return std::nullopt;
    }
    // A missing smart list adds no attributes.
    for (const auto& s : v["smart"]) {
        SmartAttribute a;
        a.id = uint8_t(s["id"].asUInt());
        a.flags = uint16_t(s["flags"].asUInt());
        a.current = uint8_t(s["current"].asUInt());
        a.worst = uint8_t(s["worst"].asUInt());
        a.raw = s["raw"].asUInt64();
        a.threshold = uint8_t(s["threshold"].asUInt());
        id.smart.push_back(a);
    }
    // The capacity must be a nonzero whole number of 512-byte sectors: 1000204886016 bytes is
    // 1953525168 sectors and passes, while 1000 leaves a remainder of 488 and is rejected. An
    // empty serial is rejected too.
    if (id.capacityBytes == 0 || id.capacityBytes % 512 || id.serial.empty()) return std::nullopt;
    return id;
}

}  // namespace

std::optional<Identity> identityFromJson(const std::string& text) {
    // A function-local static memo, shared by every caller of this reader.
    static ParseMemo<Identity> memo;
    return memo.get(text, parseIdentity);
}

std::string stateToJson(const State& st) {
    Json::Value v;
    v["attached"] = st.attached;
    v["passwordSalt"] = st.passwordSalt;
    v["passwordHash"] = st.passwordHash;
    v["locked"] = st.locked;
    v["lastVerifyFailed"] = st.lastVerifyFailed;
    v["verified"] = st.verified;
    v["failedUnlocks"] = st.failedUnlocks;
    v["name"] = hexValue(st.name);
    v["sessionValue"] = hexValue(st.sessionValue);
    v["challenge"] = hexValue(st.challenge);
    v["authorization"] = st.authorization;
    v["bridgeVersion"] = st.bridgeVersion;
    v["updateResult"] = st.updateResult;
    v["downloadReceived"] = Json::Int64(st.downloadReceived);
    v["smartEnabled"] = st.smartEnabled;
    // The ATA password fields are written only when a hash is set; missing fields read back as
    // empty strings, which means security is disabled.
    if (st.ataSecurityEnabled()) {
        v["ataPasswordSalt"] = st.ataPasswordSalt;
        v["ataPasswordHash"] = st.ataPasswordHash;
    }
    v["ataLocked"] = st.ataLocked;
    v["ataErasePrepared"] = st.ataErasePrepared;
    v["mediumPrevented"] = st.mediumPrevented;
    if (st.fileSystem) {
        v["fileSystem"]["type"] = st.fileSystem->type;
        v["fileSystem"]["label"] = st.fileSystem->label;
    } else {
        // An explicit null stands for no file system; the reader builds a record only from an
        // object.
        v["fileSystem"] = Json::nullValue;
    }
    v["unmountedBy"] = st.unmountedBy;
    Json::Value faults(Json::arrayValue);
    for (const auto& f : st.faults) faults.append(faultToJson(f));
    v["faults"] = faults;
    const ControllerState& c = st.controller;
    v["controller"]["authorised"] = c.authorised;
    v["controller"]["fwRever"] = c.fwRever;
    v["controller"]["codeSubType"] = c.codeSubType;
    v["controller"]["codeStatus"] = c.codeStatus;
    v["controller"]["savedImage"] = c.savedImage;
    v["controller"]["activateAtReset"] = c.activateAtReset;
    v["controller"]["loader"] = c.loader;
    v["controller"]["sequence"] = c.sequence;
    return write(v);
}

namespace {

std::optional<State> parseState(const std::string& text) {
    auto pv = parse(text);
    if (!pv) return std::nullopt;
    const Json::Value& v = *pv;
    State st;
    st.attached = v["attached"].asBool();
    st.passwordSalt = v["passwordSalt"].asString();
    st.passwordHash = v["passwordHash"].asString();
    st.locked = v["locked"].asBool();
    st.lastVerifyFailed = v["lastVerifyFailed"].asBool();
    st.verified = v["verified"].asBool();
    st.failedUnlocks = v["failedUnlocks"].asUInt();
    // These three fields are required, and any one that fails to decode rejects the whole state.
    if (!readHex(v["name"], st.name) || !readHex(v["sessionValue"], st.sessionValue) ||
        !readHex(v["challenge"], st.challenge)) {
        return std::nullopt;
    }
    st.authorization = uint8_t(v["authorization"].asUInt());
    st.bridgeVersion = v["bridgeVersion"].asString();
    st.updateResult = v["updateResult"].asUInt();
    // Absent keys get -1 (no download), true and 0 (no holder).
    st.downloadReceived = v.get("downloadReceived", -1).asInt64();
    st.smartEnabled = v.get("smartEnabled", true).asBool();
    st.ataPasswordSalt = v["ataPasswordSalt"].asString();
    st.ataPasswordHash = v["ataPasswordHash"].asString();
    st.ataLocked = v["ataLocked"].asBool();
    st.ataErasePrepared = v["ataErasePrepared"].asBool();
    st.mediumPrevented = v["mediumPrevented"].asBool();
    if (v["fileSystem"].isObject()) {
        st.fileSystem = FileSystemRecord{v["fileSystem"]["type"].asString(),
                                         v["fileSystem"]["label"].asString()};
    }
    st.unmountedBy = v.get("unmountedBy", 0).asInt();
    for (const auto& f : v["faults"]) st.faults.push_back(faultFromJson(f));
    const Json::Value& c = v["controller"];
    st.controller.authorised = c["authorised"].asBool();
    st.controller.fwRever = c["fwRever"].asString();
    // An absent codeSubType reads as -1, which means no code image is being appended to.
    st.controller.codeSubType = c.get("codeSubType", -1).asInt();
    st.controller.codeStatus = c["codeStatus"].asUInt();
    st.controller.savedImage = c["savedImage"].asBool();
    st.controller.activateAtReset = c["activateAtReset"].asBool();
    st.controller.loader = c["loader"].asInt();
    st.controller.sequence = c["sequence"].asUInt();
    return st;
}

}  // namespace

std::optional<State> stateFromJson(const std::string& text) {
    static ParseMemo<State> memo;
    return memo.get(text, parseState);
}

bool writeWhole(const fs::path& path, const std::string& content) {
    // The temporary file sits beside the target under a dotted name, so the rename stays within
    // one directory; mkstemp replaces the X's and creates the file exclusively.
    std::string tmpl = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(tmpl.data());
    if (fd < 0) return false;
    // Owner read and write only.
    fchmod(fd, 0600);
    size_t done = 0;
    // The loop handles short writes. An error or a zero-length write removes the temporary file
    // and fails, leaving the target untouched.
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            close(fd);
            unlink(tmpl.c_str());
            return false;
        }
        done += size_t(n);
    }
    // rename replaces the target in one step, so a reader sees either the old content or the new.
    // Any failure removes the temporary file.
    if (close(fd) != 0 || rename(tmpl.c_str(), path.c_str()) != 0) {
        unlink(tmpl.c_str());
        return false;
    }
    return true;
}

bool writeFirmwareImage(const fs::path& folder, const std::string& image) {
    // The digest is removed before the image is written, so an older digest cannot stay beside a
    // different image even when the write fails.
    unlink((folder / kFirmwareDigest).c_str());
    return writeWhole(folder / kFirmwareImage, image);
}

std::optional<std::string> readWhole(const fs::path& path) {
    auto read = platform::readFile(path);
    if (!read) return std::nullopt;
    // The contents are moved out of the read result instead of copied.
    return std::move(read.value);
}

void syncVolumeFolder(const DriveCore& core) {
    fs::path mounted = core.folder / kMountedVolume;
    fs::path hidden = core.folder / kHiddenVolume;
    std::error_code ec;
    // The folder exists under one of two names: the mounted one while volumeMounted holds, the
    // hidden one otherwise.
    bool want = core.volumeMounted();
    const fs::path& here = want ? mounted : hidden;
    const fs::path& there = want ? hidden : mounted;
    // It is renamed only when the other name exists and the wanted one doesn't, so nothing is
    // overwritten; when both exist, nothing moves.
    if (fs::exists(there, ec) && !fs::exists(here, ec)) {
        fs::rename(there, here, ec);
    }
    // A recorded file system with no folder under the wanted name gets an empty one; errors are
    // ignored through ec.
    if (core.st.fileSystem && !fs::exists(here, ec)) {
        fs::create_directory(here, ec);
    }
}

}  // namespace drivesim::store

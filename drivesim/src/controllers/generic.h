// The generic vendor controller: every vendor command of the controller
// families, answered in the plainest way that is still checked as a
// controller would. A family derives from it and overrides what it does
// differently (its information block, flash data, exchange codes, IDENTIFY).
#pragma once

#include <optional>
#include <string>

#include "drivesim/src/controller.h"

namespace drivesim {

// Vendor-command sub-codes and the exchange codes.
namespace vendor {
inline constexpr uint8_t kFirmwareInfo = 0xA1;
inline constexpr uint8_t kAuthorize = 0xA5;
inline constexpr uint8_t kPrivateArea = 0xA3;
inline constexpr uint8_t kSetFwRever = 0xC3;
inline constexpr uint8_t kSpiCode = 0xD2;
inline constexpr uint8_t kFlashIdDirect = 0xB1;
inline constexpr uint8_t kRecoveryCapacity = 0x6D;
inline constexpr uint8_t kRecoveryData = 0x6C;
inline constexpr uint8_t kExchange = 0x50;

inline constexpr uint32_t kPrivateAreaAddress = 0x20000000;
inline constexpr uint32_t kSpiCodeAddress = 1024;

inline constexpr uint8_t kReadFlashId = 0x01;
inline constexpr uint8_t kReadAu = 0x03;
inline constexpr uint8_t kReadFlashParameters = 0x05;
inline constexpr uint8_t kWriteCode = 0x20;
inline constexpr uint8_t kReadUpdateStatus = 0x23;
inline constexpr uint32_t kWriteCodeConstant = 0x90040000;

inline constexpr size_t kFwReverBytes = 132;
}  // namespace vendor

class GenericController : public Controller {
  public:
    void identifyAta(const DriveCore& core, uint8_t* identify) const override;
    void identifyNvme(const DriveCore& core, uint8_t* identify) const override;
    bool vendor(DriveCore& core, const VendorCall& call) const override;
    std::optional<NvmeOutcome> nvmeVendor(DriveCore& core, const uint8_t* command64,
                                          Direction direction, uint8_t* data,
                                          size_t length) const override;

    // The tag's text and the authorisation key text (blank padded to 16)
    // the controller expects: the drive's own, else the keys settings file.
    static std::optional<std::string> tagText(const DriveCore& core);
    static std::optional<std::string> authKeyText(const DriveCore& core);
    // The keys settings file's entries for a tag.
    static std::string tagKeyName(const std::string& tag);
    static std::string authKeyName(const std::string& tag);

  protected:
    // The information block before the ranges are enciphered; false when the
    // controller lacks its tag text.
    virtual bool firmwareInformation(const DriveCore& core, uint8_t* block) const;
    // Enciphers the ranges the family sends scrambled (key: bytes 128-143).
    virtual void scramble(const DriveCore& core, uint8_t* block) const;
    // Where the revision-stamp area lies in the information block.
    virtual size_t fwReverOffset(const DriveCore& core) const;
    virtual void flashIdBlock(const DriveCore& core, uint8_t* block) const;
    virtual void flashParameterBlock(const DriveCore& core, uint8_t* block) const;

    virtual bool vendorRead(DriveCore& core, const VendorCall& call) const;
    virtual bool vendorWrite(DriveCore& core, const VendorCall& call) const;
    // One exchange request: sector 0 (command block, parameter word) and the
    // data after it. Fills the reply the tagged reply read hands out; false
    // refuses the request.
    virtual bool exchange(DriveCore& core, const uint8_t* sector0, const uint8_t* data,
                          size_t dataLength, DriveCore::PendingExchange& reply) const;

    static bool authorised(const DriveCore& core) { return core.st.controller.authorised; }
    // Runs a generic handler as if the controller were authorised, for the
    // requests a family serves without it; the state is then put back.
    template <class Handler>
    static auto asAuthorised(DriveCore& core, Handler&& handler) {
        const bool was = core.st.controller.authorised;
        core.st.controller.authorised = true;
        auto result = handler();
        core.st.controller.authorised = was;
        return result;
    }
};

}  // namespace drivesim

// NVMe admin command building and completion reading, with the ioctl injected.
#include "storage/nvme_admin.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;

TEST(NvmeAdmin, TakesTheFieldsFromTheSubmissionEntry) {
    NvmeRequest r;
    // Byte i of the command holds i+1, so each field shows where it was read. The nsid comes from
    // bytes 4 to 7, valued 5 to 8, and read little-endian gives 0x08070605. cdw10 comes from bytes
    // 40 to 43, giving 0x2C2B2A29.
    for (size_t i = 0; i < 64; ++i) r.command[i] = uint8_t(i + 1);
    std::vector<uint8_t> data(4096);
    r.direction = Direction::FromDevice;
    r.data = data.data();
    r.length = 4096;
    r.timeoutSeconds = 30;
    nvme_admin_cmd cmd;
    ASSERT_TRUE(nvme_admin::build(r, cmd).ok());
    // Little-endian dwords at the standard's offsets.
    struct Field {
        const char* name;
        uint32_t value;
        uint32_t expect;
    };
    const Field fields[] = {
        {"opcode", cmd.opcode, 0x01},          {"flags", cmd.flags, 0x02},
        {"nsid", cmd.nsid, 0x08070605},        {"cdw2", cmd.cdw2, 0x0C0B0A09},
        {"cdw3", cmd.cdw3, 0x100F0E0D},        {"cdw10", cmd.cdw10, 0x2C2B2A29},
        {"cdw11", cmd.cdw11, 0x302F2E2D},      {"cdw12", cmd.cdw12, 0x34333231},
        {"cdw13", cmd.cdw13, 0x38373635},      {"cdw14", cmd.cdw14, 0x3C3B3A39},
        {"cdw15", cmd.cdw15, 0x403F3E3D},      {"data_len", cmd.data_len, 4096},
        {"timeout_ms", cmd.timeout_ms, 30000},
    };
    // The timeout is given in seconds and sent in milliseconds, so 30 becomes 30000.
    for (const auto& f : fields) EXPECT_EQ(f.value, f.expect) << f.name;
    // The command carries the caller's buffer address, not a copy of the data.
    EXPECT_EQ(cmd.addr, reinterpret_cast<uintptr_t>(data.data()));
}

TEST(NvmeAdmin, CompletionFromTheIoctlOutcome) {
    struct Case {
        const char* name;
        int rc;
        int err;
        bool ok;
        int systemError;
        uint32_t dword3;
    };
    // A positive ioctl return is taken as the NVMe status and placed in completion dword 3 shifted
    // left by 17. For example, 0x02 becomes 0x40000. Any such status gives ok false with EIO. A
    // return of -1 reports errno itself and leaves dword 0 at zero.
    const Case cases[] = {
        {"success", 0, 0, true, 0, 0},
        {"invalid field (status 0x02)", 0x02, 0, false, EIO, 0x02u << 17},
        {"with do-not-retry and type", 0x4181, 0, false, EIO, 0x4181u << 17},
        {"ioctl refused", -1, ENOTTY, false, ENOTTY, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NvmeRequest r;
        r.command[0] = 0x06;
        std::vector<uint8_t> data(4096);
        r.direction = Direction::FromDevice;
        r.data = data.data();
        r.length = 4096;
        auto ioctl = [&](int, unsigned long request, void* arg) {
            EXPECT_EQ(request, static_cast<unsigned long>(NVME_IOCTL_ADMIN_CMD));
            static_cast<nvme_admin_cmd*>(arg)->result = 0x11223344;
            errno = c.err;
            return c.rc;
        };
        NvmeResult result = nvme_admin::send(3, r, ioctl);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.systemError, c.systemError);
        const uint8_t* cpl = result.completion.data();
        uint32_t dw0 = cpl[0] | cpl[1] << 8 | cpl[2] << 16 | uint32_t(cpl[3]) << 24;
        uint32_t dw3 = cpl[12] | cpl[13] << 8 | cpl[14] << 16 | uint32_t(cpl[15]) << 24;
        EXPECT_EQ(dw3, c.dword3);
        EXPECT_EQ(dw0, c.rc < 0 ? 0u : 0x11223344u);
    }
}

TEST(NvmeAdmin, RefusesDataWithoutBufferOrDirection) {
    int calls = 0;
    // The counter shows that bad requests are refused before any ioctl is made.
    auto ioctl = [&](int, unsigned long, void*) { return ++calls, 0; };
    NvmeRequest noBuffer;
    noBuffer.direction = Direction::FromDevice;
    noBuffer.length = 512;
    EXPECT_EQ(nvme_admin::send(3, noBuffer, ioctl).systemError, EINVAL);
    uint8_t data[512];
    NvmeRequest noDirection;
    noDirection.data = data;
    noDirection.length = 512;
    // A length with no buffer, or a buffer with no direction, is refused with EINVAL.
    EXPECT_EQ(nvme_admin::send(3, noDirection, ioctl).systemError, EINVAL);
    EXPECT_EQ(calls, 0);
}

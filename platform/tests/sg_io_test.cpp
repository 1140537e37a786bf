// SG_IO request building and result reading, with the ioctl injected.
#include "storage/sg_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace platform;

namespace {

// A six-byte CDB, the shortest length the sender accepts; the tests only compare it byte for byte.
const uint8_t kInquiry[6] = {0x12, 0, 0, 0, 36, 0};

// Fixed-format sense: key, ASC, ASCQ at bytes 2, 12, 13.
std::vector<uint8_t> fixedSense(uint8_t key, uint8_t asc, uint8_t ascq) {
    // 0x70 marks fixed format, current, as the parse cases name it. Byte 7 is the additional
    // length: 8 header bytes plus 10 give the 18 bytes allocated, so ASC and ASCQ at 12 and 13
    // fall inside it.
    std::vector<uint8_t> s(18, 0);
    s[0] = 0x70;
    s[2] = key;
    s[7] = 10;
    s[12] = asc;
    s[13] = ascq;
    return s;
}

// A nonzero error makes the fake ioctl fail with that errno and ignores every other field;
// otherwise status, host, driver, sense and resid are written back into the header.
struct Reply {
    int error = 0;  // errno of a failing ioctl
    uint8_t status = 0;
    uint16_t host = 0;
    uint16_t driver = 0;
    std::vector<uint8_t> sense;
    int resid = 0;
    uint8_t fill = 0xAB;  // what the device puts in a data-in buffer
};

Reply ioctlError(int error) {
    Reply r;
    r.error = error;
    return r;
}

// Builds a reply that reached the device; resid is the count of bytes the transport says it did
// not move.
Reply answer(uint8_t status, uint16_t host, uint16_t driver, std::vector<uint8_t> sense = {},
             int resid = 0) {
    Reply r;
    r.status = status;
    r.host = host;
    r.driver = driver;
    r.sense = std::move(sense);
    r.resid = resid;
    return r;
}

// An ioctl that answers SG_IO with scripted replies, one per call, and
// records the requests it saw.
struct FakeSg {
    std::vector<Reply> replies;
    std::vector<sg_io_hdr_t> seen;
    // seen keeps only the header with its cmdp pointer, so cdbs copies the CDB bytes as they were
    // at call time.
    std::vector<std::vector<uint8_t>> cdbs;

    // The lambda captures this, so the FakeSg must outlive every send that uses it; each test
    // keeps it on the stack around the call.
    linux_env::IoctlFn fn() {
        return [this](int, unsigned long request, void* arg) {
            EXPECT_EQ(request, static_cast<unsigned long>(SG_IO));
            auto* h = static_cast<sg_io_hdr_t*>(arg);
            seen.push_back(*h);
            cdbs.emplace_back(h->cmdp, h->cmdp + h->cmd_len);
            // seen was just appended to, so seen.size() - 1 is this call's index. Calls past the
            // end of the script reuse the last reply: a script of one good reply answers every
            // retry.
            const Reply& r = replies.at(std::min(seen.size() - 1, replies.size() - 1));
            if (r.error) {
                errno = r.error;
                return -1;
            }
            // Only data-in gets the fill, so a test can tell from the caller's buffer whether
            // device bytes were copied back.
            if (h->dxfer_direction == SG_DXFER_FROM_DEV)
                std::memset(h->dxferp, r.fill, h->dxfer_len);
            h->status = r.status;
            h->host_status = r.host;
            h->driver_status = r.driver;
            h->resid = r.resid;
            // Sense is cut to the room the header offers in mx_sb_len, and sb_len_wr reports the
            // count copied, 0 when there is none.
            const size_t n = std::min<size_t>(r.sense.size(), h->mx_sb_len);
            if (n > 0) std::memcpy(h->sbp, r.sense.data(), n);
            h->sb_len_wr = static_cast<unsigned char>(n);
            return 0;
        };
    }
};

}  // namespace

namespace {

// What the Linux backend sends: the storage service's rules over SG_IO tries.
ScsiResult send(int fd, const ScsiRequest& r, const linux_env::IoctlFn& ioctl) {
    // Checks and retries come from the shared sendScsiWithRules; only sendOnce reaches the
    // injected ioctl, so FakeSg sees exactly the tries that were sent.
    return sendScsiWithRules(
        r, [&](const ScsiRequest& once) { return sg_io::sendOnce(fd, once, ioctl); });
}

}  // namespace

TEST(SgIo, BuildsTheRequest) {
    struct Case {
        const char* name;
        Direction direction;
        size_t length;
        uint32_t timeout;
        int expectDirection;
        unsigned expectTimeoutMs;
    };
    // Seconds become milliseconds, so 10 gives 10000, and 0 falls back to 60 seconds. A data-in of
    // zero bytes is sent as no transfer at all.
    const Case cases[] = {
        {"data in", Direction::FromDevice, 512, 10, SG_DXFER_FROM_DEV, 10000},
        {"data out", Direction::ToDevice, 4096, 30, SG_DXFER_TO_DEV, 30000},
        {"no data", Direction::None, 0, 5, SG_DXFER_NONE, 5000},
        {"data-in of zero bytes is no data", Direction::FromDevice, 0, 10, SG_DXFER_NONE, 10000},
        {"timeout 0 takes the default", Direction::None, 0, 0, SG_DXFER_NONE, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A 16-byte CDB, the longest accepted; build must point cmdp at the caller's own bytes
        // rather than a copy.
        uint8_t cdb[16] = {0x85, 0x09};
        std::vector<uint8_t> data(c.length);
        ScsiRequest r;
        r.cdb = cdb;
        r.cdbLength = 16;
        r.direction = c.direction;
        r.data = data.data();
        r.length = c.length;
        r.timeoutSeconds = c.timeout;
        sg_io_hdr_t hdr;
        uint8_t sense[sg_io::kSenseLength];
        // build only fills hdr and wires in the caller's sense buffer; nothing is sent here.
        ASSERT_TRUE(sg_io::build(r, data.data(), hdr, sense).ok());
        EXPECT_EQ(hdr.interface_id, 'S');
        EXPECT_EQ(hdr.cmd_len, 16);
        EXPECT_EQ(hdr.cmdp, cdb);
        EXPECT_EQ(hdr.dxfer_direction, c.expectDirection);
        EXPECT_EQ(hdr.dxfer_len, c.length);
        EXPECT_EQ(hdr.timeout, c.expectTimeoutMs);
        EXPECT_EQ(hdr.sbp, sense);
        EXPECT_EQ(hdr.mx_sb_len, sg_io::kSenseLength);
    }
}

TEST(SgIo, RefusesBadRequestsBeforeSending) {
    uint8_t cdb[17] = {};
    uint8_t data[512];
    struct Case {
        const char* name;
        const uint8_t* cdb;
        size_t cdbLength;
        Direction direction;
        void* data;
        size_t length;
    };
    // A CDB must be 6 to 16 bytes long, and a data length needs both a buffer and a direction.
    // Each breach must come back as EINVAL before any ioctl.
    const Case cases[] = {
        {"no CDB", nullptr, 6, Direction::None, nullptr, 0},
        {"CDB of 5 bytes", cdb, 5, Direction::None, nullptr, 0},
        {"CDB of 17 bytes", cdb, 17, Direction::None, nullptr, 0},
        {"length without buffer", cdb, 10, Direction::FromDevice, nullptr, 512},
        {"length without direction", cdb, 10, Direction::None, data, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSg fake;
        // One empty reply is scripted so that a request wrongly let through would be answered and
        // recorded in seen rather than throw.
        fake.replies = {{}};
        ScsiRequest r;
        r.cdb = c.cdb;
        r.cdbLength = c.cdbLength;
        r.direction = c.direction;
        r.data = c.data;
        r.length = c.length;
        ScsiResult result = send(3, r, fake.fn());
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.systemError, EINVAL);
        EXPECT_TRUE(fake.seen.empty());
    }
}

TEST(SgIo, SuccessNeedsCallHostDriverAndStatusAllGood) {
    struct Case {
        const char* name;
        Reply reply;
        bool ok;
        int systemError;
        uint8_t key, asc, ascq;
    };
    // Host and driver failures map onto errno values: timeouts to ETIMEDOUT, a host that cannot
    // connect to ENODEV, and the rest to EIO. A device status such as busy or check condition
    // leaves systemError at 0 and speaks only through ok and sense.
    const Case cases[] = {
        {"all good", Reply{}, true, 0, 0, 0, 0},
        {"ioctl fails", ioctlError(EIO), false, EIO, 0, 0, 0},
        {"device gone", ioctlError(ENODEV), false, ENODEV, 0, 0, 0},
        {"check condition with sense", answer(0x02, 0, 0x08, fixedSense(0x05, 0x24, 0x00)), false,
         0, 0x05, 0x24, 0x00},
        {"host cannot connect", answer(0, 0x01, 0), false, ENODEV, 0, 0, 0},
        {"host timeout", answer(0, 0x03, 0), false, ETIMEDOUT, 0, 0, 0},
        {"host other error", answer(0, 0x07, 0), false, EIO, 0, 0, 0},
        {"driver timeout", answer(0, 0, 0x06), false, ETIMEDOUT, 0, 0, 0},
        {"driver error", answer(0, 0, 0x04), false, EIO, 0, 0, 0},
        {"busy status", answer(0x08, 0, 0), false, 0, 0, 0, 0},
        {"good status but sense returned", answer(0, 0, 0x08, fixedSense(0x01, 0x00, 0x1D)), false,
         0, 0x01, 0x00, 0x1D},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSg fake;
        fake.replies = {c.reply};
        ScsiRequest r;
        r.cdb = kInquiry;
        r.cdbLength = 6;
        ScsiResult result = send(3, r, fake.fn());
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.systemError, c.systemError);
        EXPECT_EQ(result.senseKey, c.key);
        EXPECT_EQ(result.asc, c.asc);
        EXPECT_EQ(result.ascq, c.ascq);
        // senseValue packs key, ASC and ASCQ into one number, so 0x05, 0x24, 0x00 give 0x052400.
        EXPECT_EQ(result.senseValue(), uint32_t(c.key) << 16 | uint32_t(c.asc) << 8 | c.ascq);
        // Sense comes back whole when the ioctl ran and stays empty when it failed, since then no
        // header was filled in.
        EXPECT_EQ(result.sense, c.reply.error ? std::vector<uint8_t>{} : c.reply.sense);
    }
}

TEST(SgIo, ReadsFixedAndDescriptorSense) {
    struct Case {
        const char* name;
        std::vector<uint8_t> sense;
        uint8_t key, asc, ascq;
    };
    // Codes 0x70 and 0x71 are fixed format, with the key in the low four bits of byte 2, so 0xE3
    // gives 0x03. Codes 0x72 and 0x73 are descriptor format, with key, ASC and ASCQ in bytes 1 to
    // 3. Any other code gives zeros.
    const Case cases[] = {
        {"fixed, current", fixedSense(0x05, 0x20, 0x00), 0x05, 0x20, 0x00},
        {"fixed, deferred, flags in byte 2",
         {0x71, 0, 0xE3, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x04},
         0x03,
         0x11,
         0x04},
        {"fixed, cut before ASC", {0x70, 0, 0x06}, 0x06, 0, 0},
        {"descriptor", {0x72, 0x04, 0x44, 0x00, 0, 0, 0, 0}, 0x04, 0x44, 0x00},
        {"descriptor, deferred", {0x73, 0x0B, 0x47, 0x03}, 0x0B, 0x47, 0x03},
        {"unknown response code", {0x7F, 0x05, 0x24, 0x00}, 0, 0, 0},
        {"empty", {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Outputs start at 9 so each case proves parseSense writes all three, zeroing them for
        // unknown, empty or cut-short input.
        uint8_t key = 9, asc = 9, ascq = 9;
        sg_io::parseSense(c.sense.data(), c.sense.size(), key, asc, ascq);
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(asc, c.asc);
        EXPECT_EQ(ascq, c.ascq);
    }
}

TEST(SgIo, RepeatsFailedTriesAtOnceUpToTheCount) {
    struct Case {
        int tries;
        size_t failuresFirst;
        size_t expectCalls;
        bool ok;
    };
    // Each case scripts failuresFirst failing replies and then one good one. With 4 tries and 2
    // failures, the third call succeeds. With 9 failures, all 4 tries fail. A count of 0 tries
    // still sends once.
    const Case cases[] = {
        {0, 5, 1, false},  // 0 counts as one try
        {1, 0, 1, true},
        {4, 2, 3, true},
        {4, 9, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tries " << c.tries << ", failures " << c.failuresFirst);
        FakeSg fake;
        // The bound of 10 caps the script; calls past its end reuse the final good reply.
        for (size_t i = 0; i < c.failuresFirst && i < 10; ++i)
            fake.replies.push_back(answer(0x02, 0, 0x08, fixedSense(0x06, 0x29, 0x00)));
        fake.replies.push_back({});
        ScsiRequest r;
        r.cdb = kInquiry;
        r.cdbLength = 6;
        r.tries = c.tries;
        ScsiResult result = send(3, r, fake.fn());
        EXPECT_EQ(fake.seen.size(), c.expectCalls);
        EXPECT_EQ(result.ok, c.ok);
        // triesUsed counts every ioctl call made, including the one that succeeded.
        EXPECT_EQ(result.triesUsed, int(c.expectCalls));
        // Each retry resends the same six CDB bytes.
        for (const auto& cdb : fake.cdbs)
            EXPECT_EQ(cdb, std::vector<uint8_t>(kInquiry, kInquiry + 6));
    }
}

TEST(SgIo, DataInReachesTheCallerOnlyOnSuccessUpTo64KiB) {
    struct Case {
        size_t length;
        bool succeed;
        uint8_t expectFirstByte;
    };
    // Up to 65536 bytes, data goes through a buffer that is copied to the caller only on success,
    // so a failed read leaves the zeros. From 65537 bytes on, the device writes straight into the
    // caller's buffer, and its fill shows even on failure.
    const Case cases[] = {
        {512, true, 0xAB},
        {512, false, 0x00},  // buffered: a failed command leaves the caller's bytes
        {65536, false, 0x00},
        {65537, false, 0xAB},  // larger transfers go straight into the caller's buffer
        {65537, true, 0xAB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.succeed ? " ok" : " failing"));
        FakeSg fake;
        Reply reply;
        if (!c.succeed) reply = answer(0x02, 0, 0x08, fixedSense(0x03, 0x11, 0x00));
        fake.replies = {reply};
        std::vector<uint8_t> data(c.length, 0);
        uint8_t read10[10] = {0x28};
        ScsiRequest r;
        r.cdb = read10;
        r.cdbLength = 10;
        r.direction = Direction::FromDevice;
        r.data = data.data();
        r.length = data.size();
        ScsiResult result = send(3, r, fake.fn());
        EXPECT_EQ(result.ok, c.succeed);
        EXPECT_EQ(data.front(), c.expectFirstByte);
        // Checking both ends shows that the whole length was copied, not just a prefix.
        EXPECT_EQ(data.back(), c.expectFirstByte);
        EXPECT_EQ(fake.seen.at(0).dxfer_direction, SG_DXFER_FROM_DEV);
    }
}

TEST(SgIo, DataOutIsSentFromTheCallersBuffer) {
    FakeSg fake;
    // A resid of 24 makes the transport report 24 bytes not moved.
    fake.replies = {answer(0, 0, 0, {}, 24)};
    std::vector<uint8_t> data(512, 0x5A);
    uint8_t write10[10] = {0x2A, 0, 0, 0, 0, 7, 0, 0, 1, 0};
    ScsiRequest r;
    r.cdb = write10;
    r.cdbLength = 10;
    r.direction = Direction::ToDevice;
    r.data = data.data();
    r.length = data.size();
    ScsiResult result = send(3, r, fake.fn());
    ASSERT_TRUE(result.ok);
    // Data-out is not staged here: dxferp is the caller's own buffer.
    EXPECT_EQ(fake.seen.at(0).dxferp, data.data());
    EXPECT_EQ(fake.seen.at(0).dxfer_direction, SG_DXFER_TO_DEV);
    // transferred is length minus resid: 512 - 24 = 488.
    EXPECT_EQ(result.transferred, 512u - 24u);  // resid reported by the transport
    EXPECT_EQ(fake.cdbs.at(0), std::vector<uint8_t>(write10, write10 + 10));
}

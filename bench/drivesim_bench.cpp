// Simulated drives: creating a 4 TB drive (sparse images) and the cost of a
// sector round trip through the simulator, beside the same I/O done with
// plain pread/pwrite on a sparse file (the peer: no simulator at all).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "drivesim/drive.h"
#include "support/google_bench.h"

namespace {

namespace fs = std::filesystem;

// Creates a unique folder under the system temp directory by letting mkdtemp fill in the XXXXXX of
// the string's own buffer. The destructor removes the whole tree and takes any error into an
// error_code, so it never throws.
struct Scratch {
    Scratch() {
        std::string t = (fs::temp_directory_path() / "drivesim-bench.XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// The size is a whole number of 512-byte sectors: 7,814,037,168 of them.
constexpr uint64_t kFourTerabytes = 4000787030016ull;

void BM_CreateFourTerabyteDrive(benchmark::State& state) {
    Scratch root;
    drivesim::DriveSpec spec;
    spec.capacityBytes = kFourTerabytes;
    int n = 0;
    for (auto _ : state) {
        // Each iteration uses a fresh name (d0, d1 and so on). The removal runs with timing
        // paused, so only the creation is measured.
        std::string name = "d" + std::to_string(n++);
        if (!drivesim::createDrive(root.path, name, spec)) state.SkipWithError("create failed");
        state.PauseTiming();
        drivesim::removeDrive(root.path, name);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreateFourTerabyteDrive)->Unit(benchmark::kMicrosecond)->Apply(bench::withRange);

void BM_SectorRoundTripThroughSimulator(benchmark::State& state) {
    Scratch root;
    drivesim::DriveSpec spec;
    spec.capacityBytes = kFourTerabytes;
    drivesim::createDrive(root.path, "d", spec);
    auto drive = drivesim::Drive::open(root.path, "d");
    // range(0) is the Arg value, 1 or 128, so the buffer holds 512 or 65,536 bytes.
    size_t sectors = size_t(state.range(0));
    std::vector<uint8_t> buf(sectors * 512, 0x5A);
    uint32_t lba = 0;
    for (auto _ : state) {
        // This is a 10-byte WRITE(10) CDB. The LBA goes big-endian into bytes 2 to 5 and the
        // sector count big-endian into bytes 7 and 8. For lba 7919, bytes 2 to 5 are 0x00, 0x00,
        // 0x1E, 0xEF.
        uint8_t w[10] = {
            0x2A,         0, uint8_t(lba >> 24),    uint8_t(lba >> 16), uint8_t(lba >> 8),
            uint8_t(lba), 0, uint8_t(sectors >> 8), uint8_t(sectors),   0};
        uint8_t r[10];
        // The read CDB is the write CDB with only the opcode changed to READ(10). It therefore
        // reads the sectors just written back into the same buffer.
        std::memcpy(r, w, 10);
        r[0] = 0x28;
        auto a = drive->scsi(drivesim::Lun::Data, w, 10, drivesim::Direction::Out, buf.data(),
                             buf.size());
        auto b = drive->scsi(drivesim::Lun::Data, r, 10, drivesim::Direction::In, buf.data(),
                             buf.size());
        if (!a.good() || !b.good()) state.SkipWithError("command failed");
        // The LBA steps through 0, 7919, 15838 and so on, wrapping below 1,000,000. The highest
        // sector touched is 999,999 + 127, far inside the drive.
        lba = (lba + 7919) % 1000000;
    }
    // The factor of two counts the write and the read of each iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()) * 2);
}
BENCHMARK(BM_SectorRoundTripThroughSimulator)
    ->Arg(1)
    ->Arg(128)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::withRange);

void BM_SectorRoundTripPlainFile(benchmark::State& state) {
    Scratch root;
    fs::path file = root.path / "plain.img";
    int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
    // ftruncate to the drive's capacity gives a sparse file of the same size, so the same offsets
    // are valid in both benches.
    if (fd < 0 || ftruncate(fd, off_t(kFourTerabytes)) != 0) state.SkipWithError("no file");
    size_t sectors = size_t(state.range(0));
    std::vector<uint8_t> buf(sectors * 512, 0x5A);
    uint64_t lba = 0;
    for (auto _ : state) {
        off_t at = off_t(lba * 512);
        if (pwrite(fd, buf.data(), buf.size(), at) != ssize_t(buf.size()) ||
            pread(fd, buf.data(), buf.size(), at) != ssize_t(buf.size())) {
            state.SkipWithError("io failed");
        }
        // This is the same LBA walk as the simulator bench, so both touch the same offsets.
        lba = (lba + 7919) % 1000000;
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()) * 2);
}
BENCHMARK(BM_SectorRoundTripPlainFile)
    ->Arg(1)
    ->Arg(128)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::withRange);

// A state change (a rename through the secure channel) is written whole.
void BM_SecureRenameWritesState(benchmark::State& state) {
    Scratch root;
    // The drive is created with a default-constructed spec.
    drivesim::createDrive(root.path, "d", {});
    auto drive = drivesim::Drive::open(root.path, "d");
    drivesim::TeaKey mask{};
    for (size_t i = 0; i < 16; ++i) mask[i] = uint8_t(i * 17 + 3);
    // The provider returns the same 16-byte value for both keys of the pair.
    drive->setKeysProvider([mask] { return drivesim::BridgeKeys{mask, mask}; });
    uint8_t info[512];
    uint8_t infoCdb[16] = {0xA1};
    infoCdb[13] = 8;
    infoCdb[15] = 0x02;
    // The info query must come before the loop: the encryption key is the provider's value XORed
    // with reply bytes 308 to 323.
    drive->scsi(drivesim::Lun::Data, infoCdb, 16, drivesim::Direction::In, info, 512);
    drivesim::TeaKey key = mask;
    for (size_t i = 0; i < 16; ++i) key[i] ^= info[308 + i];
    uint8_t cdb[16] = {0xF4, 1};
    cdb[15] = 0x02;
    uint8_t block[512];
    int n = 0;
    for (auto _ : state) {
        // teaEncrypt rewrites the block in place, so the block is cleared and rebuilt before each
        // command.
        std::memset(block, 0, sizeof block);
        block[0] = 0x01, block[1] = 0xF4, block[2] = 0x20, block[3] = 0x23;
        block[4] = 2;
        // This byte varies per iteration: n=0 gives 'A', n=25 gives 'Z', and n=26 gives 'A' again.
        block[56] = uint8_t('A' + n++ % 26);
        drivesim::teaEncrypt(block, 512, key);
        if (!drive->scsi(drivesim::Lun::Data, cdb, 16, drivesim::Direction::Out, block, 512)
                 .good()) {
            state.SkipWithError("rename failed");
        }
    }
}
BENCHMARK(BM_SecureRenameWritesState)->Unit(benchmark::kMicrosecond)->Apply(bench::withRange);

}  // namespace

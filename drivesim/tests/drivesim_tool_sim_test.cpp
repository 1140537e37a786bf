// The drivesim program's command line, as tests and scripts outside the
// repository use it.
#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "drivesim/scene_time.h"
#include "sim_fixture.h"

// Runs the drivesim executable as a child process and checks its exit codes and JSON output
// against a scene folder. runTool spawns the binary that toolPath names and passes it this
// process's environ, so environment changes made by a test reach the child. It collects stdout and
// stderr through pipes and then waits for the exit status. parseJson turns captured output into a
// Json::Value and records a test failure on bad text. The Tool fixture puts --root with its own
// temporary folder in front of every command, while a few tests call runTool directly to exercise
// the DRIVESIM_ROOT fallback.
extern char** environ;

namespace simtest {
namespace {

// exitCode stays -1 when a pipe or the spawn fails, or when the child ends by a signal, so a test
// expecting 0 fails instead of reading a half-run result.
struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

// OUR_OUT_DIR names the folder holding the built binary; when it is unset the path is relative to
// the working directory, giving ../drivesim.
std::string toolPath() {
    const char* outDir = std::getenv("OUR_OUT_DIR");
    return std::string(outDir ? outDir : "..") + "/drivesim";
}

// Runs the tool with an argument vector, capturing both streams.
ToolRun runTool(const std::vector<std::string>& args) {
    int outPipe[2], errPipe[2];
    ToolRun run;
    // O_CLOEXEC keeps the parent's pipe ends out of the child; the dup2 file actions below still
    // give the child working descriptors 1 and 2, because dup2 clears the close-on-exec flag on
    // the copy.
    if (pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    // argv[0] is the tool path itself, followed by the caller's arguments; argv points into the
    // strings held by all, so all must outlive the spawn.
    std::vector<std::string> all = {toolPath()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawn, unlike posix_spawnp, does no PATH search, so the path from toolPath is used
    // exactly as built.
    int rc = posix_spawn(&pid, all[0].c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes its write ends so that each read end reaches end of file once the child
    // exits; kept open, they would make the poll loop wait forever.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    // Both pipes are drained together, so a child that fills one pipe's buffer while the parent
    // blocks on the other cannot deadlock.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && poll(fds, 2, -1) > 0) {
        for (int i = 0; i < 2; ++i) {
            // A stream already closed has fd -1, which poll ignores. A hangup with no data left
            // also reaches the read and returns 0.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else {
                // End of file, or a read error, closes that stream; the loop ends when both
                // streams are closed.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // The child is reaped only after both streams are closed, so out and err are complete when
    // exitCode is set.
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// On a parse failure the text is attached to the recorded failure, and the returned value is still
// usable, so later expectations on it fail rather than crash.
Json::Value parseJson(const std::string& text) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
    return v;
}

class Tool : public ::testing::Test {
  protected:
    // args is taken by value so --root can be put first without touching the caller's list; the
    // child then sees, for example, --root <tmp> create plain.
    ToolRun tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", tmp.path().string()});
        return runTool(args);
    }
    TestFolder tmp;
};

// A drive created with no options gets defaults: 1000204886016 bytes, a serial starting KRE,
// unencrypted and attached. Every option given to the second create comes back unchanged from
// show.
TEST_F(Tool, CreateListAndShowCarryTheAgreedKeys) {
    ASSERT_EQ(0, tool({"create", "plain"}).exitCode);
    ToolRun created = tool({"create", "safe", "--serial", "KRH0000000000000042", "--model",
                            "Test Model", "--fw-version", "KRV20A01", "--capacity", "2000398934016",
                            "--pid", "0x00C1", "--password", "s3cret", "--label", "Mine"});
    ASSERT_EQ(0, created.exitCode) << created.err;

    ToolRun list = tool({"list"});
    ASSERT_EQ(0, list.exitCode);
    Json::Value all = parseJson(list.out);
    ASSERT_TRUE(all.isArray());
    ASSERT_EQ(2u, all.size());
    // all[0] is plain, which was created first and also sorts first by name.
    const Json::Value& plain = all[0];
    EXPECT_EQ("plain", plain["name"].asString());
    EXPECT_TRUE(plain["attached"].asBool());
    EXPECT_FALSE(plain["encrypted"].asBool());
    EXPECT_FALSE(plain["locked"].asBool());
    EXPECT_EQ(1000204886016ull, plain["capacityBytes"].asUInt64());
    EXPECT_EQ(0u, plain["failedUnlocks"].asUInt());
    EXPECT_EQ("KRE", plain["serial"].asString().substr(0, 3));
    EXPECT_EQ("KRV", plain["firmwareVersion"].asString().substr(0, 3));
    // An attached, unencrypted drive reports its volume file at <root>/<name>/volume.
    EXPECT_EQ((tmp.path() / "plain" / "volume").string(), plain["volume"].asString());
    for (const char* key : {"model", "deviceName"}) EXPECT_TRUE(plain[key].isString()) << key;

    ToolRun show = tool({"show", "safe"});
    ASSERT_EQ(0, show.exitCode);
    Json::Value safe = parseJson(show.out);
    EXPECT_EQ("KRH0000000000000042", safe["serial"].asString());
    EXPECT_EQ("Test Model", safe["model"].asString());
    EXPECT_EQ("KRV20A01", safe["firmwareVersion"].asString());
    EXPECT_EQ(2000398934016ull, safe["capacityBytes"].asUInt64());
    EXPECT_EQ("0x00C1", safe["productId"].asString());
    EXPECT_TRUE(safe["encrypted"].asBool());
    // A drive created with --password starts locked, so it reports no volume.
    EXPECT_TRUE(safe["locked"].asBool());
    EXPECT_TRUE(safe["volume"].isNull());
    EXPECT_TRUE(safe["cdVolume"].isNull());
    EXPECT_TRUE(safe["firmwareImage"].isNull());
    EXPECT_EQ("Mine", safe["label"].asString());
    // Searching the raw output, not one field, checks that the password appears nowhere in show's
    // JSON.
    EXPECT_EQ(std::string::npos, show.out.find("s3cret"));
}

TEST_F(Tool, AttachDetachRemoveAndLog) {
    ASSERT_EQ(0, tool({"create", "d"}).exitCode);
    ASSERT_EQ(0, tool({"detach", "d"}).exitCode);
    Json::Value d = parseJson(tool({"show", "d"}).out);
    EXPECT_FALSE(d["attached"].asBool());
    EXPECT_TRUE(d["volume"].isNull());
    ASSERT_EQ(0, tool({"attach", "d"}).exitCode);
    EXPECT_TRUE(parseJson(tool({"show", "d"}).out)["attached"].asBool());

    auto drive = drivesim::Drive::open(tmp.path(), "d");
    Bytes b(512);
    // READ(10) of one block at LBA 0. The same ten CDB bytes appear in hex in the log line checked
    // below, with the kind, direction, length and result around them.
    Bytes cdb = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    ASSERT_TRUE(
        drive->scsi(Lun::Data, cdb.data(), cdb.size(), Direction::In, b.data(), b.size()).good());
    ToolRun log = tool({"log", "d"});
    EXPECT_EQ(0, log.exitCode);
    EXPECT_EQ("read data 28000000000000000100 in 512 good\n", log.out);

    ASSERT_EQ(0, tool({"remove", "d"}).exitCode);
    // toStyledString of an empty array begins with [], so the first two characters are enough to
    // show that the list is empty.
    EXPECT_EQ("[]", parseJson(tool({"list"}).out).toStyledString().substr(0, 2));
    EXPECT_NE(0, tool({"show", "d"}).exitCode);
}

// Files under .ipc stay while any drive remains in the scene. Removing the last drive deletes the
// folder together with its leftover lock file and shared block.
TEST_F(Tool, RemovingTheLastDriveTakesTheScenesNamedObjectsAlong) {
    ASSERT_EQ(0, tool({"create", "a"}).exitCode);
    ASSERT_EQ(0, tool({"create", "b"}).exitCode);
    // What a killed user of the scene left: a lock file and a shared block.
    const auto objects = tmp.path() / ".ipc";
    std::filesystem::create_directory(objects);
    // owner_all gives the folder mode 0700.
    std::filesystem::permissions(objects, std::filesystem::perms::owner_all);
    for (const char* f : {"device_Mutex0.lock", "device_key0.shm"})
        std::ofstream(objects / f) << "";
    ASSERT_EQ(0, tool({"remove", "a"}).exitCode);
    // Drive b still exists after a is removed, so the shared file must survive.
    EXPECT_TRUE(std::filesystem::exists(objects / "device_key0.shm"));
    ASSERT_EQ(0, tool({"remove", "b"}).exitCode);
    EXPECT_FALSE(std::filesystem::exists(objects));
}

// Each fault command adds an entry to the drive's fault list, which the drive opened in this
// process reads. --sense takes sense key/ASC/ASCQ in hex, --detach pulls the drive when the fault
// fires, and --count 0 drops faults of that kind.
TEST_F(Tool, FaultsSetFromTheCommandLineReachTheDrive) {
    ASSERT_EQ(0, tool({"create", "d"}).exitCode);
    ASSERT_EQ(0, tool({"fault", "d", "read", "--count", "2", "--sense", "3/11/0"}).exitCode);
    ASSERT_EQ(0, tool({"fault", "d", "write", "--count", "1", "--detach"}).exitCode);
    auto drive = drivesim::Drive::open(tmp.path(), "d");
    Bytes b(512);
    Bytes rd = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    Bytes wr = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    auto r = drive->scsi(Lun::Data, rd.data(), 10, Direction::In, b.data(), 512);
    // The first read fails with the chosen sense and uses one of the fault's two counts.
    EXPECT_TRUE(isCheck(r, (Sense{3, 0x11, 0})));
    ASSERT_EQ(0, tool({"fault", "d", "read", "--count", "0"}).exitCode);  // clears reads
    EXPECT_TRUE(drive->scsi(Lun::Data, rd.data(), 10, Direction::In, b.data(), 512).good());
    // The write fault armed with --detach lets this write succeed and then detaches the drive, so
    // the next read gets NoDevice.
    EXPECT_TRUE(drive->scsi(Lun::Data, wr.data(), 10, Direction::Out, b.data(), 512).good());
    EXPECT_EQ(Status::NoDevice,
              drive->scsi(Lun::Data, rd.data(), 10, Direction::In, b.data(), 512).status);
    ASSERT_EQ(0, tool({"attach", "d"}).exitCode);
    // With --after password the status fault sleeps until a password command has run; with no
    // --count it fails once.
    ASSERT_EQ(0, tool({"fault", "d", "status", "--after", "password"}).exitCode);
    ASSERT_EQ(drive->faults().size(), 1u);
    EXPECT_EQ(drive->faults()[0].after, "password");
    EXPECT_EQ(drive->faults()[0].failCount, 1);
    // The delay fault is added only to show that clear empties the list whatever the kinds in it.
    ASSERT_EQ(0, tool({"fault", "d", "any", "--delay-ms", "5"}).exitCode);
    ASSERT_EQ(0, tool({"fault", "d", "clear"}).exitCode);
    EXPECT_TRUE(drive->faults().empty());
}

// A new scene runs in real time. time simulated stores a record under the root that sceneTime
// reads, and list does not count that record as a drive, as the single entry after create shows.
TEST_F(Tool, TheScenesTimeIsRealUntilAskedToBeSimulated) {
    EXPECT_EQ(drivesim::sceneTime(tmp.path()), drivesim::SceneTime::Real);
    ASSERT_EQ(0, tool({"time", "simulated"}).exitCode);
    EXPECT_EQ(drivesim::sceneTime(tmp.path()), drivesim::SceneTime::Simulated);
    ASSERT_EQ(0, tool({"create", "d"}).exitCode);
    EXPECT_EQ(1u, parseJson(tool({"list"}).out).size());  // the record is no drive
    ASSERT_EQ(0, tool({"time", "real"}).exitCode);
    EXPECT_EQ(drivesim::sceneTime(tmp.path()), drivesim::SceneTime::Real);
}

TEST_F(Tool, BadArgumentsFailWithAMessage) {
    ASSERT_EQ(0, tool({"create", "d"}).exitCode);
    // Each invocation must exit nonzero and write to stderr. The list afterwards shows that none
    // of them created a drive, including the attempts to recreate d or to create x with a bad
    // option.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"create"},
        {"create", "d"},  // exists
        {"create", "../escape"},
        {"create", ".hidden"},
        {"create", "x", "--pid", "0x1234"},
        {"create", "x", "--pid", "192"},
        {"create", "x", "--capacity", "1000"},  // not a drive's size
        {"create", "x", "--capacity", "12GB"},
        {"create", "x", "--fw-version", "TOO-LONG-VERSION"},
        {"create", "x", "--password", ""},
        {"create", "x", "--bogus", "1"},
        {"create", "x", "--serial"},
        {"create", "x", "--bus", "scsi"},
        {"create", "x", "--controller", "generic"},  // a USB drive has no vendor controller
        {"create", "x", "--bus", "nvme", "--controller", "no-such-family"},
        {"create", "x", "--bus", "nvme", "--controller", "generic", "--tag", "3"},
        {"create", "x", "--bus", "nvme", "--tag", "2"},
        {"show", "nope"},
        {"show"},
        {"attach", "a", "b"},
        {"fault", "d", "teleport"},
        {"fault", "d", "read", "--sense", "3-11-0"},
        {"fault", "d", "read", "--count", "-1"},
        {"fault", "d", "clear", "--count", "1"},
        {"fault", "d", "status", "--after", "teleport"},
        {"list", "extra"},
        {"time"},
        {"time", "fast"},
    };
    for (const auto& args : bad) {
        ToolRun r = tool(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_NE(0, r.exitCode) << joined;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
    EXPECT_EQ(1u, parseJson(tool({"list"}).out).size());
    // With neither --root nor DRIVESIM_ROOT the tool has no scene and must fail; the check is
    // skipped when the test process itself has DRIVESIM_ROOT set.
    ToolRun noRoot = runTool({"list"});
    if (!std::getenv("DRIVESIM_ROOT")) {
        EXPECT_NE(0, noRoot.exitCode);
    }
}

// --controller generic is accepted with a SATA or NVMe bus, and an NVMe drive created without
// --controller reports a null controller.
TEST_F(Tool, CreatesSataAndNvmeDrivesWithAVendorController) {
    ASSERT_EQ(0, tool({"create", "s", "--bus", "sata", "--controller", "generic"}).exitCode);
    ToolRun n = tool({"create", "n", "--bus", "nvme", "--controller", "generic", "--tag", "5220"});
    ASSERT_EQ(0, n.exitCode) << n.err;
    ASSERT_EQ(0, tool({"create", "plain", "--bus", "nvme"}).exitCode);
    Json::Value s = parseJson(tool({"show", "s"}).out);
    EXPECT_EQ(s["bus"].asString(), "sata");
    EXPECT_EQ(s["controller"].asString(), "generic");
    EXPECT_EQ(parseJson(tool({"show", "n"}).out)["bus"].asString(), "nvme");
    Json::Value plain = parseJson(tool({"show", "plain"}).out);
    EXPECT_TRUE(plain["controller"].isNull());
    // The tag the drive was made with: 1 for SATA unless told otherwise.
    auto drive = drivesim::Drive::open(tmp.path(), "s");
    ASSERT_TRUE(drive);
    std::ifstream identity(tmp.path() / "s" / "identity.json");
    std::string text((std::istreambuf_iterator<char>(identity)), std::istreambuf_iterator<char>());
    EXPECT_EQ(parseJson(text)["controller"]["tag"].asString(), "1");
}

TEST_F(Tool, GivesASataDiskTheAtaSecurityFeatureSet) {
    // --security enhanced and --security frozen are recorded in the security object of
    // identity.json, and an unknown value makes create fail.
    ASSERT_EQ(0, tool({"create", "e", "--bus", "sata", "--security", "enhanced"}).exitCode);
    ASSERT_EQ(0, tool({"create", "f", "--bus", "sata", "--security", "frozen"}).exitCode);
    EXPECT_NE(0, tool({"create", "x", "--bus", "sata", "--security", "maybe"}).exitCode);
    auto securityOf = [&](const std::string& name) {
        std::ifstream identity(tmp.path() / name / "identity.json");
        std::string text((std::istreambuf_iterator<char>(identity)),
                         std::istreambuf_iterator<char>());
        return parseJson(text)["security"];
    };
    EXPECT_TRUE(securityOf("e")["enhancedEraseSupported"].asBool());
    EXPECT_FALSE(securityOf("e")["frozen"].asBool());
    EXPECT_TRUE(securityOf("f")["frozen"].asBool());
}

TEST_F(Tool, RootComesFromTheEnvironmentWhenNotGiven) {
    // ScopedEnv changes this process's environment, and runTool passes environ on, so create and
    // list without --root both work in the temporary folder.
    ScopedEnv env("DRIVESIM_ROOT", tmp.path().string());
    ASSERT_EQ(0, runTool({"create", "e"}).exitCode);
    EXPECT_EQ("e", parseJson(runTool({"list"}).out)[0]["name"].asString());
}

}  // namespace
}  // namespace simtest

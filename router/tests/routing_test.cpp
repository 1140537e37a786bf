// Requests decoded, routed on the immediate or the queued path, handed to
// the plugin as query or command, and answered in the envelope.
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/router_json.h"
#include "helpers/fake_plugin_router.h"
#include "platform/atomic_file.h"
#include "testsupport/qt_wait.h"
#include "testsupport/test_folder.h"

namespace routertest {
namespace {

using Routing = FakePluginRouter;

// Every name in the immediate list must be answered inside cefQueryRequest, on the calling thread.
// Every other name goes to a worker thread and is answered there, including a name that differs
// from an immediate one only in case.
TEST_F(Routing, ImmediateNamesAnswerOnTheCallingThreadOthersOnAWorker) {
    // The thread id of the test body, which is also the calling thread for the router. Replies are
    // compared against it to tell the two paths apart.
    const std::thread::id gui = std::this_thread::get_id();
    const char* immediate[] = {
        "getVersion",
        "getSystemInfo",
        "getSmartLogInfo",
        "getLanguageList",
        "setLanguageId",
        "getLicenseAgree",
        "setLicenseAgree",
        "getLatestDiskScanTime",
        "getBackupInfo",
        "getLatestBackupTime",
        "setBackupMode",
        "setDefaultBackupFolder",
        "getDefaultBackupFolder",
        "getRefreshDiskInfo",
        "getBackupFolderList",
        "deleteBackupFolder",
    };
    // "GetVersion" differs from an immediate name only in case, so this list also requires the
    // immediate set to be matched case-sensitively. "x" is a name with no row at all.
    const char* queued[] = {"getLocalDiskInfo", "GetVersion", "loginDisk", "eraseDisk", "x"};
    // Each immediate name gets a canned answer before start, so the plugin can answer whatever
    // those names forward to it.
    for (const char* name : immediate) answer(name, "{}");
    harness.start();
    // Ids start above 100 and grow by one per request, so every reply in this test can be found by
    // its own id.
    int64_t id = 100;
    for (const char* name : immediate) {
        ++id;
        // A return of 0 means the request was accepted. For an immediate name, the reply must
        // already be recorded when this call returns, which the next lines check without waiting.
        ASSERT_EQ(harness.router().cefQueryRequest(
                      QString(R"({"method":"%1","params":[1]})").arg(name), id),
                  0);
        // Answered before the call returned.
        const auto reply = harness.recorder.replyTo(id);
        ASSERT_TRUE(reply.has_value()) << name;
        EXPECT_EQ(reply->thread, gui) << name;
        EXPECT_EQ(reply->method, name);
    }
    for (const char* name : queued) {
        ++id;
        // The test relies on ask returning only once its reply has been recorded, since replyTo is
        // read at once.
        harness.ask(std::string(R"({"method":")") + name + R"("})", id);
        const auto reply = harness.recorder.replyTo(id);
        ASSERT_TRUE(reply.has_value()) << name;
        // Only inequality is checked, because which worker answers is not fixed.
        EXPECT_NE(reply->thread, gui) << name;
    }
}

// Whether the plugin is asked a query or told to run a command decides the envelope. A query puts
// its parsed answer in datas with code 0. A command's return value becomes the code, with null
// datas. A name that is neither gets 300100.
TEST_F(Routing, PluginQueriesAndCommands) {
    answer("getSmartLogInfo", R"({"ErrorCode":200133, "data" : []})", "Query SMART Info Success");
    // An answer that does not parse yields 300101 and null datas, while the message given with it
    // still reaches the page.
    answer("getRefreshDiskInfo", "not json", "Query Refresh Disk Info Success");
    // A comment in the answer is accepted and dropped. With no message given, the envelope carries
    // the default "Async Request Message".
    answer("getDiskStatus", "/* comment */ {\"IsLock\":1}");
    // The command's return value, 200121 here, is the code the page receives, and no datas go with
    // it.
    onCommand("eraseDisk", [](const QString&, const QVariantList&) { return 200121; });
    onCommand("stop", [](const QString&, const QVariantList&) { return 0; });
    harness.start();
    // A query: code 0 whenever the answer parses; the device's code stays inside.
    EXPECT_EQ(harness.ask(R"({"method":"getSmartLogInfo","params":[2052,0]})"),
              envelope(0, R"({"ErrorCode":200133,"data":[]})", "Query SMART Info Success"));
    EXPECT_EQ(harness.ask(R"({"method":"getRefreshDiskInfo","params":[1]})"),
              envelope(300101, "null", "Query Refresh Disk Info Success"));
    EXPECT_EQ(harness.ask(R"({"method":"getDiskStatus"})"),
              envelope(0, R"({"IsLock":1})", "Async Request Message"));
    // A command: its result is the code; datas null.
    EXPECT_EQ(harness.ask(R"({"method":"eraseDisk","params":[3,"ok"]})"),
              envelope(200121, "null", "Async Request Message"));
    EXPECT_EQ(harness.ask(R"({"method":"stop"})"), envelope(0, "null", "Async Request Message"));
    // Neither: the page hears of an invalid method.
    EXPECT_EQ(harness.ask(R"({"method":"noSuchThing"})"),
              envelope(300100, "null", "Async Request Message"));

    // callsOf lists, in order, what the plugin saw for a name: the query flag and the decoded
    // parameters.
    const auto erase = callsOf("eraseDisk");
    ASSERT_EQ(erase.size(), 1u);  // run as the command its row says, not offered as a query
    EXPECT_FALSE(erase[0].query);
    EXPECT_EQ(erase[0].params, (QVariantList{3, QString("ok")}));
    // The numbers arrive as the same variants the page sent, in order.
    EXPECT_EQ(callsOf("getSmartLogInfo")[0].params, (QVariantList{2052, 0}));
}

// ProcessRouterMessage overwrites the message for a name it does not know, so callers cannot leave
// their own text in place. An empty name is treated like an unknown one.
TEST_F(Routing, TheImmediateMessageIsTheHandlersAndAnInvalidOneIsReplaced) {
    harness.start();
    Json::Value datas;
    std::string message;
    EXPECT_EQ(harness.router().ProcessRouterMessage("noSuchThing", {}, datas, message), 300100);
    EXPECT_EQ(message, "Invalid Request Method");
    // Cleared so that the second check proves the message is written again, rather than left over
    // from the first call.
    message.clear();
    EXPECT_EQ(harness.router().ProcessRouterMessage("", {}, datas, message), 300100);
    EXPECT_EQ(message, "Invalid Request Method");
    EXPECT_TRUE(callsOf("").empty());  // an empty name never reaches the plugin
}

// cefQueryRequest returns a code for requests it cannot decode and records no reply for them.
// Requests that decode to an object, even one without a method, are queued and answered.
TEST_F(Routing, Decoding) {
    answer("echo", "[]");
    harness.start();
    // Not JSON, or JSON whose root is no object: no reply at all.
    EXPECT_EQ(harness.router().cefQueryRequest("{method", 1), 300101);
    // An array root, a string root, or an object whose method is not a string gives 300103
    // instead.
    EXPECT_EQ(harness.router().cefQueryRequest("[1,2]", 2), 300103);
    EXPECT_EQ(harness.router().cefQueryRequest("\"text\"", 3), 300103);
    EXPECT_EQ(harness.router().cefQueryRequest(R"({"method":[1]})", 4), 300103);
    // Without a method: queued and answered as invalid.
    EXPECT_EQ(harness.ask(R"({"params":[]})", 5),
              envelope(300100, "null", "Async Request Message"));
    // A JSON null root is not refused like an array or a string. It is handled as a request
    // without a method and answered with 300100.
    EXPECT_EQ(harness.ask("null", 6), envelope(300100, "null", "Async Request Message"));
    EXPECT_FALSE(harness.recorder.replyTo(1) || harness.recorder.replyTo(2) ||
                 harness.recorder.replyTo(3) || harness.recorder.replyTo(4));

    // Comments are allowed; params become variants; without params, none.
    harness.ask(
        "// the page's request\n{\"method\":\"echo\",\"params\":[1, 2.5, \"a\", true, "
        "null, [3]], \"other\": 1}");
    harness.ask(R"({"method":"echo"})");
    harness.ask(R"({"method":"echo","params":{"b":"x","a":7}})");
    // Three calls, in the order sent: the commented request with an extra member, the one without
    // params, and the one whose params are an object.
    const auto calls = callsOf("echo");
    ASSERT_EQ(calls.size(), 3u);
    // Only scalar entries survive. The null and the nested array [3] in the first request's params
    // are dropped, leaving four values.
    EXPECT_EQ(calls[0].params, (QVariantList{1, 2.5, QString("a"), true}));
    // A whole JSON number becomes an Int variant rather than a double, so 1 and 2.5 keep distinct
    // types.
    EXPECT_EQ(calls[0].params[0].type(), QVariant::Int);
    EXPECT_TRUE(calls[1].params.isEmpty());
    // Object params become a list of member values ordered by key, so {"b":"x","a":7} arrives as 7
    // then "x".
    EXPECT_EQ(calls[2].params, (QVariantList{7, QString("x")}));
}

// Each request is logged as it arrives, and the sample password "Zebra-Kohl-417" must appear
// nowhere under the log folder, whatever the request's shape. The cases cover missing or odd
// method names, reordered members, password members nested in params or hidden inside a JSON
// string, comments, and members outside params.
TEST_F(Routing, APasswordNeverReachesTheLog) {
    answer("loginDisk", R"({"ErrorCode":0})");
    answer("getDiskStatus", R"({"IsLock":0})");
    harness.start();
    const char* requests[] = {
        R"({"method":"loginDisk","params":["Zebra-Kohl-417"]})",
        R"({"params":["Zebra-Kohl-417"],"method":"loginDisk","extra":"Zebra-Kohl-417"})",
        R"({"method":"LOGINDISK","params":["Zebra-Kohl-417"]})",  // misspelt: withheld all the same
        R"({"method":["loginDisk"],"params":["Zebra-Kohl-417"]})",
        R"({"params":["Zebra-Kohl-417"]})",
        R"(["loginDisk","Zebra-Kohl-417"])",
        R"({"method":"getDiskStatus","params":["visible-417"]})",
        // Names not known to carry no password: by their name alone.
        R"({"method":"setPassword","params":["Zebra-Kohl-417"]})",
        R"({"method":"changePassword","params":["Zebra-Kohl-417","Grüße"]})",
        R"({"method":"loginDisk ","params":["Zebra-Kohl-417"]})",
        R"({"method":"loginDisk\u0000","params":["Zebra-Kohl-417"]})",
        R"({"method":"loginDisk\t","params":["Zebra-Kohl-417"]})",
        R"({"method":"loginD\u0456sk","params":["Zebra-Kohl-417"]})",  // a Cyrillic i
        R"({"method":"getdiskstatus","params":["Zebra-Kohl-417"]})",
        // A password member on a command that carries none.
        R"({"method":"getDiskStatus","params":[{"password":"Zebra-Kohl-417"}]})",
        R"({"method":"getDiskStatus","params":{"NewPassword":"Zebra-Kohl-417"}})",
        R"({"method":"getDiskStatus","params":[[{"x":{"PASSWORD ":"Zebra-Kohl-417"}}]]})",
        R"({"method":"autoBackupFiles","params":["[{\"pass\\u0077ord\":\"Zebra-Kohl-417\"}]"]})",
        // What is no parameter is not logged either.
        R"({"method":"getDiskStatus","password":"Zebra-Kohl-417"})",
        R"({"method":"getDiskStatus" /* Zebra-Kohl-417 */, "params":[]})",
        // A name that would start a line of its own.
        R"({"method":"x\nFORGED Zebra","params":[]})",
    };
    // Each request is answered in turn, and the log is read only after all of them.
    for (const char* request : requests) harness.ask(request);
    // Of the requests above, only the first two name loginDisk exactly. Both must still be
    // forwarded with their parameters.
    EXPECT_EQ(callsOf("loginDisk").size(), 2u);  // the password still reached the plugin

    std::string logged;
    // The search is recursive, so a log file in any subfolder is read too.
    for (const auto& e : std::filesystem::recursive_directory_iterator(program_.path() / "log")) {
        if (e.is_regular_file()) logged += platform::readFile(e.path()).value;
    }
    EXPECT_EQ(logged.find("Zebra-Kohl-417"), std::string::npos) << logged;
    // The second parameter of changePassword is checked in both its escaped and its raw UTF-8
    // form, so neither encoding may appear.
    EXPECT_EQ(logged.find("Gr\\u00fc\\u00dfe"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("Grüße"), std::string::npos) << logged;
    // A withheld request is logged as its method alone, in compact JSON, followed by the marker.
    // Names with a NUL or a Cyrillic letter appear escaped, never raw.
    for (const char* withheld : {
             R"({"method":"loginDisk"} (parameters withheld))",
             R"({"method":"setPassword"} (parameters withheld))",
             R"({"method":"loginDisk\u0000"} (parameters withheld))",
             R"({"method":"loginD\u0456sk"} (parameters withheld))",
             R"({"method":"getDiskStatus"} (parameters withheld))",
         }) {
        EXPECT_NE(logged.find(withheld), std::string::npos) << withheld << "\n" << logged;
    }
    // The newline inside the method name must be written as a backslash and an n, so no log line
    // can begin with the forged text.
    EXPECT_EQ(logged.find("\nFORGED"), std::string::npos) << logged;
    EXPECT_NE(logged.find(R"(x\nFORGED Zebra)"), std::string::npos) << logged;
    // Other requests are logged with their parameters.
    EXPECT_NE(logged.find(requests[6]), std::string::npos) << logged;
    // The request with a comment is logged in re-serialized form with the comment gone, so the
    // password inside the comment never reaches the log.
    EXPECT_NE(logged.find(R"({"method":"getDiskStatus","params":[]})"), std::string::npos)
        << logged;
}

// The day's log is one file held open across requests, on every thread that
// logs, with every line of every request in it; removed, it is made again
// at the next request, private as before.
TEST_F(Routing, TheDayLogStaysOneOpenPrivateFile) {
    namespace fs = std::filesystem;
    answer("getDiskStatus", R"({"IsLock":0})");
    harness.start();
    const fs::path folder = program_.path() / "log";
    // dayFile returns the single regular file in the log folder, or an empty path when there is
    // none or more than one. A second file therefore fails the assertion below.
    const auto dayFile = [&] {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.is_regular_file()) files.push_back(e.path());
        }
        return files.size() == 1 ? files[0] : fs::path();
    };
    // Counts lines that mention getDiskStatus. After each match the search resumes at the next
    // newline, so a line counts once however often the name occurs in it. After the last line the
    // newline search gives npos and the loop stops.
    const auto linesAbout = [](const fs::path& file) {
        const std::string text = platform::readFile(file).value;
        size_t count = 0;
        for (size_t at = text.find("getDiskStatus"); at != std::string::npos;
             at = text.find("getDiskStatus", text.find('\n', at))) {
            ++count;
        }
        return count;
    };
    // Only owner read and write. It is compared against the whole permission mask, so any group or
    // other bit fails.
    const fs::perms privateFile = fs::perms::owner_read | fs::perms::owner_write;

    // Ten requests at four lines each make the 40 checked below.
    for (int i = 0; i < 10; ++i) harness.ask(R"({"method":"getDiskStatus"})");
    const fs::path day = dayFile();
    ASSERT_FALSE(day.empty());
    // Four lines a request: received, started, answered, ended.
    EXPECT_TRUE(guitest::waitUntil([&] { return linesAbout(day) >= 40u; }, 10000));
    EXPECT_EQ(linesAbout(day), 40u);
    // Exactly one open descriptor under the folder means the same file stays open across all ten
    // requests.
    EXPECT_EQ(openDescriptorsUnder(folder), 1);
    EXPECT_EQ(fs::status(day).permissions() & fs::perms::mask, privateFile);

    // The file is removed while the router holds it open. The next request must create a file of
    // the same name again.
    fs::remove(day);
    harness.ask(R"({"method":"getDiskStatus"})");
    ASSERT_EQ(dayFile(), day);
    EXPECT_TRUE(guitest::waitUntil([&] { return linesAbout(day) >= 4u; }, 10000));
    EXPECT_EQ(linesAbout(day), 4u);
    EXPECT_EQ(openDescriptorsUnder(folder), 1);
    EXPECT_EQ(fs::status(day).permissions() & fs::perms::mask, privateFile);
}

// Requests from several threads at once, immediate and queued: every line
// is whole, each request's lines come in order, and those written together
// (the answer and the end, before the reply) stand side by side.
TEST_F(Routing, ARequestsLinesArriveWholeAndInOrder) {
    namespace fs = std::filesystem;
    harness.start();
    // Four sender threads send 25 queued requests each while this thread sends 50 immediate ones,
    // 150 replies in all. Ids 1 to 50 and 1000 to 1099 never collide.
    constexpr int kThreads = 4, kEach = 25, kImmediate = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                // The index is padded to two digits, so every name has the same length and none is
                // the start of another, as missing_0_1 would be of missing_0_10.
                const QString name = QString("missing_%1_%2").arg(t).arg(i, 2, 10, QChar('0'));
                harness.router().cefQueryRequest(QString(R"({"method":"%1"})").arg(name),
                                                 1000 + t * kEach + i);
            }
        });
    }
    for (int i = 0; i < kImmediate; ++i) {
        harness.router().cefQueryRequest(R"({"method":"getLanguageList"})", 1 + i);
    }
    for (std::thread& sender : senders) sender.join();
    // Waits for all 150 replies before reading the log, since workers may still be answering after
    // the senders have joined.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return harness.recorder.replies().size() == size_t(kThreads * kEach + kImmediate); },
        30000));

    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(program_.path() / "log")) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    ASSERT_EQ(files.size(), 1u);
    std::vector<std::string> lines;
    std::istringstream text(platform::readFile(files[0]).value);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // Each line must be whole: a date and time stamp, a bracketed tag, a token, a number and the
    // text. A line torn by another thread's write would fail this match.
    const std::regex shape(R"(\d{8}-\d{1,2}:\d{2}:\d{2}\.\d{3}【[^】]+】\S+ \d+ .*)");
    for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;

    // Returns lines.size() when the part is not found, which makes the bound check below fail
    // rather than index past the end.
    const auto indexOf = [&](const std::string& part, size_t from) {
        for (size_t at = from; at < lines.size(); ++at) {
            if (lines[at].find(part) != std::string::npos) return at;
        }
        return lines.size();
    };
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            // Of one length, so that no name is the start of another.
            const std::string name =
                "missing_" + std::to_string(t) + "_" + (i < 10 ? "0" : "") + std::to_string(i);
            // Each search starts at the previous find, so the received, started and answered lines
            // must come in this order.
            const size_t received = indexOf(R"({"method":")" + name + R"("})", 0);
            const size_t started = indexOf("开始异步接口请求:" + name, received);
            // The trailing space stops a match on a longer name.
            const size_t answered = indexOf("InValid Method Interface:" + name + " ", started);
            ASSERT_LT(answered + 1, lines.size()) << name;
            // The end line must come right after the answer line, since both are written together
            // before the reply.
            EXPECT_NE(lines[answered + 1].find("Method(" + name + ") Process Is End"),
                      std::string::npos)
                << name << "\n"
                << lines[answered] << "\n"
                << lines[answered + 1];
        }
    }
    size_t immediate = 0;
    for (size_t at = 0; at < lines.size(); ++at) {
        // Each immediate query's marker line must likewise be followed directly by its end line,
        // and there must be one such pair for each of the 50 queries.
        if (lines[at].find("同步查询接口[getLanguageList]") == std::string::npos) continue;
        ++immediate;
        ASSERT_LT(at + 1, lines.size());
        EXPECT_NE(lines[at + 1].find("Sync Query Method(getLanguageList) Process Is End"),
                  std::string::npos)
            << lines[at + 1];
    }
    EXPECT_EQ(immediate, size_t(kImmediate));
}

// A reply leaves only once its request's lines are in the file, also while
// requests queue up from several threads and a worker writes one request's
// last lines together with the next one's first.
TEST_F(Routing, EveryLineIsInTheFileBeforeItsReply) {
    namespace fs = std::filesystem;
    harness.start();
    const fs::path folder = program_.path() / "log";
    // The check runs on whichever thread emits the reply, worker or caller, so its tally and list
    // are guarded by this mutex.
    std::mutex mutex;
    std::vector<std::string> missing;
    int checked = 0;
    // A direct connection runs the check inside the emit, before the reply leaves. It therefore
    // sees exactly what the file held at that moment.
    QObject::connect(
        &harness.router(), &ApiRouter::responseQueryMethod, &harness.recorder,
        [&](int64_t, QString method, QString) {
            std::string logged;
            for (const auto& e : fs::directory_iterator(folder)) {
                if (e.is_regular_file()) logged += platform::readFile(e.path()).value;
            }
            const std::string name = method.toStdString();
            // An immediate query ends with a differently worded line than a queued one.
            const std::string last = name == "getLanguageList"
                                         ? "Sync Query Method(getLanguageList) Process Is End"
                                         : "Method(" + name + ") Process Is End";
            std::lock_guard<std::mutex> lock(mutex);
            ++checked;
            // Both the received line and the last line must be present. Names are unpadded here,
            // but the closing quote and brace, or the parenthesis, keep missing_0_1 from matching
            // missing_0_10.
            for (const std::string& line : {R"({"method":")" + name + R"("})", last}) {
                if (logged.find(line) == std::string::npos) missing.push_back(line);
            }
        },
        Qt::DirectConnection);
    // Six threads of 20 queued requests, plus 20 immediate ones from this thread, give the 140
    // checks waited for below.
    constexpr int kThreads = 6, kEach = 20;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                harness.router().cefQueryRequest(
                    QString(R"({"method":"missing_%1_%2"})").arg(t).arg(i), 1000 + t * kEach + i);
            }
        });
    }
    for (int i = 0; i < kEach; ++i) {
        harness.router().cefQueryRequest(R"({"method":"getLanguageList"})", 1 + i);
    }
    for (std::thread& sender : senders) sender.join();
    // Counted by the check itself, which runs after the harness's own slot.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return checked == (kThreads + 1) * kEach;
        },
        30000));
    // Held while reading, since a late emit could still touch the list.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(missing.empty()) << missing.size()
                                 << " missing, first: " << (missing.empty() ? "" : missing.front());
}

// Ids must come back unchanged across the full 64-bit range: beyond 32 bits, at the 32-bit sign
// boundary, negative, and at both extremes.
TEST_F(Routing, QueryIdsComeBackWhole) {
    harness.start();
    for (int64_t id : {int64_t{5}, int64_t{1} << 31, (int64_t{1} << 32) + 5, int64_t{-1}, INT64_MAX,
                       INT64_MIN}) {
        // Counts replies carrying this id. Each id is sent twice, once immediate and once queued,
        // so exactly two are expected, and a repeated id is answered both times.
        auto seen = [&] {
            int count = 0;
            for (const Reply& reply : harness.recorder.replies()) count += reply.id == id;
            return count;
        };
        // One immediate, one queued.
        ASSERT_EQ(harness.router().cefQueryRequest(R"({"method":"getLanguageList"})", id), 0);
        ASSERT_EQ(harness.router().cefQueryRequest(R"({"method":"closeWindow"})", id), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen() == 2; }, 30000)) << id;
    }
    // Six ids with two replies each.
    EXPECT_EQ(harness.recorder.replies().size(), 12u);
}

// An invocation carries no request id and is never answered. A queued unknown name is pushed to
// the page as a dataChanged event instead.
TEST_F(Routing, UnknownInvocationsArePushedAsAnErrorMethod) {
    onCommand("knownCommand", [](const QString&, const QVariantList&) { return 0; });
    harness.start();
    // The asynchronous call returns 0 at once whatever the name. The outcome of an unknown name
    // shows only in the push.
    EXPECT_EQ(harness.router().InvokeAsyncMethod("noSuchThing", {1}), 0);
    EXPECT_EQ(harness.router().InvokeAsyncMethod("knownCommand", {}), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return callsOf("knownCommand").size() == 2; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !harness.recorder.pushes().empty(); }, 30000));
    const auto pushes = harness.recorder.pushes();
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].event, "dataChanged");
    // The pushed text has code 300100, the message "Error Method", zeroed progress fields, and a
    // trailing newline.
    EXPECT_EQ(pushes[0].text,
              "{\"code\":300100,\"datas\":{\"percent\":0,\"remain\":0,\"status\":0,\"time\":\"\","
              "\"total\":0},\"message\":\"Error Method\",\"type\":0}\n");
    // Invocations are never answered; an immediate one returns its code.
    EXPECT_TRUE(harness.recorder.replies().empty());
    // The synchronous call returns the handler's code directly: 300100 for an unknown name, and
    // the command's 0 for a known one.
    EXPECT_EQ(harness.router().InvokeSyncMethod("noSuchThing", {}), 300100);
    EXPECT_EQ(harness.router().InvokeSyncMethod("knownCommand", {}), 0);
    // onInvokeMethod picks the path by name: "stop" runs now, others queue.
    harness.router().onInvokeMethod(1, 2, "stop", {});
    // Checked without waiting, so "stop" ran before onInvokeMethod returned, and it ran as a
    // command.
    ASSERT_EQ(callsOf("stop").size(), 1u);
    EXPECT_FALSE(callsOf("stop")[0].query);
}

// Any exception the plugin throws, standard or not, becomes 300103, and a worker that meets one
// goes on serving.
TEST_F(Routing, ExceptionsBecomeTheExceptionCode) {
    // Throws a standard exception for whichever query it is given.
    const auto thrower = [](const QString&, const QVariantList&, int&,
                            std::string&) -> std::string {
        throw std::runtime_error("device gone");
    };
    onQuery("getSmartLogInfo", thrower);
    onQuery("getLocalDiskInfo", thrower);
    // Throws an int, which is no std::exception, so catching only standard exceptions would not
    // pass.
    onQuery(
        "nonStandard",
        [](const QString&, const QVariantList&, int&, std::string&) -> std::string { throw 42; });
    harness.start();
    // Immediate: the query stays unanswered, the caller hears 300103.
    EXPECT_EQ(harness.router().cefQueryRequest(R"({"method":"getSmartLogInfo"})", 1), 300103);
    EXPECT_FALSE(harness.recorder.replyTo(1));
    // Queued: the worker answers with the code and goes on.
    for (int round = 0; round < 3; ++round) {
        // Repeated three times, so a worker that failed to recover after the first throw would
        // show.
        EXPECT_EQ(harness.ask(R"({"method":"getLocalDiskInfo"})"),
                  envelope(300103, "null", "Async Request Message"));
        EXPECT_EQ(harness.ask(R"({"method":"nonStandard"})"),
                  envelope(300103, "null", "Async Request Message"));
    }
    // A request that does not throw is still answered normally after all the throws.
    EXPECT_EQ(harness.ask(R"({"method":"closeWindow"})"),
              envelope(0, "null", "Async Request Message"));
    // An invocation that throws is logged and returns the code.
    EXPECT_EQ(harness.router().InvokeSyncMethod("getSmartLogInfo", {}), 300103);
    // Called with request id 9. The throw must leave no reply for that id.
    harness.router().onQuerySyncMethod("getSmartLogInfo", 9, {});
    EXPECT_FALSE(harness.recorder.replyTo(9));
}

// Drive entries whose FwVer begins with a recognised prefix get an edition name in front of their
// capacity in CapType. Other entries keep CapType as given.
TEST_F(Routing, DriveListsGetTheirEditionNames) {
    answer("getLocalDiskInfo",
           R"([{"FwVer":"KRV71V1.4.9","CapType":"1TB","SerialNo":"S1","PhysicalNumber":2},)"
           R"({"FwVer":"KRV70","SerialNo":"S2","PhysicalNumber":3},)"
           R"({"FwVer":"V1.0","CapType":"2TB","SerialNo":"S3","PhysicalNumber":4}])",
           "Query Disk Info Success");
    // Set before start. The expected names below are the ones for this language setting.
    CHeskSystem::getHeskInstance()->getOption()->Setlanguage(1033);
    harness.start();
    // The answer is re-serialized with keys in sorted order. The second entry had no CapType, so
    // it gets the edition name followed by an empty capacity, hence the trailing space.
    EXPECT_EQ(harness.ask(R"({"method":"getLocalDiskInfo"})"),
              envelope(0,
                       R"([{"CapType":"Belkara Veltro Corvi 1TB","FwVer":"KRV71V1.4.9",)"
                       R"("PhysicalNumber":2,"SerialNo":"S1"},)"
                       R"({"CapType":"Belkara Veltro Astera ","FwVer":"KRV70",)"
                       R"("PhysicalNumber":3,"SerialNo":"S2"},)"
                       R"({"CapType":"2TB","FwVer":"V1.0","PhysicalNumber":4,"SerialNo":"S3"}])",
                       "Async Request Message"));
}

// Drive-list answers that are not an array, or arrays whose members have the wrong types, must
// produce an error code or pass through, never crash.
TEST_F(Routing, AnswersOfTheWrongShapeAreErrorsNotCrashes) {
    harness.start();
    struct Case {
        const char* answer;
        int code;
    } cases[] = {
        {"[1,2]", 300101},
        {R"({"FwVer":"KRV70"})", 300101},
        {"\"text\"", 300101},
        {R"([{"FwVer":["KRV70"],"CapType":{"a":1},"SerialNo":5,"PhysicalNumber":"2"}])", 0},
        {"null", 0},
        {"[]", 0},
    };
    // The same request is asked once per case, with the canned answer replaced each time.
    for (const Case& c : cases) {
        answer("getLocalDiskInfo", c.answer);
        const std::string reply = harness.ask(R"({"method":"getLocalDiskInfo"})");
        // This local variable hides the fixture's envelope helper for the rest of the loop body.
        Json::Value envelope;
        ASSERT_TRUE(routerjson::parse(reply, envelope)) << reply;
        // Non-array roots give 300101. An array with wrongly typed members, null, and an empty
        // array all give 0.
        EXPECT_EQ(envelope["code"].asInt(), c.code) << c.answer << " " << reply;
    }
    // The removal handling reads the selection from such answers too.
    answer("getTargetPhysicalDisk", "[7]");
    answer("getTargetPhysicalSN", R"({"targetSN":[1]})");
    answer("getLocalDiskInfo", "5");
    // A removal reads the target disk and serial number. With answers of the wrong shape, the push
    // reports no selection: index -1 and an empty serial.
    harness.router().onWindowDeviceChange(0);
    ASSERT_FALSE(harness.recorder.pushes().empty());
    EXPECT_NE(harness.recorder.pushes().back().text.find(R"("remove":1,"removeIndex":-1,"sn":"")"),
              std::string::npos);
}

// 8 threads send 125 queued queries each, and all 1000 must be answered exactly once, each under
// its own id.
TEST_F(Routing, ManyQueuedQueriesFromManyThreadsAreAllAnswered) {
    answer("getDiskStatus", R"({"IsLock":0})");
    harness.start();
    constexpr int kThreads = 8;
    constexpr int kEach = 125;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // The thread number shifted by 40 bits keeps each thread's ids apart from every
                // other's.
                const int64_t id = (int64_t{t} << 40) + i;
                EXPECT_EQ(harness.router().cefQueryRequest(R"({"method":"getDiskStatus"})", id), 0);
            }
        });
    }
    for (std::thread& sender : senders) sender.join();
    // Waits for at least 1000 replies, so any extra reply is still caught by the size check below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return harness.recorder.replies().size() >= kThreads * kEach; }, 60000));
    std::set<int64_t> ids;
    for (const Reply& reply : harness.recorder.replies()) {
        ids.insert(reply.id);
        EXPECT_NE(reply.text.find(R"("datas":{"IsLock":0})"), std::string::npos);
    }
    // The set catches an id that was lost or answered twice, and the size check catches extra
    // replies.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(harness.recorder.replies().size(), static_cast<size_t>(kThreads * kEach));
}

// What the workers and the plugin's own thread are doing, as closing the
// program asks it: a request counts from its dispatch until its reply is out;
// an erase and a firmware write are ones that must finish; the plugin's own
// thread (its automatic backup) counts too.
TEST_F(Routing, TheWorkUnderWayIsTold) {
    // held blocks each command until release is set, so both requests of a case are still running
    // when runningWork is read.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<QString> entered;
    bool release = false;
    const auto held = [&](const QString& method, const QVariantList&) {
        std::unique_lock<std::mutex> lock(mutex);
        entered.insert(method);
        changed.notify_all();
        // Notifies before waiting, so the test sees the entry while this handler stays blocked.
        changed.wait(lock, [&] { return release; });
        return 0;
    };
    for (const char* name : {"diskScan", "autoBackupFiles", "eraseDisk", "updateFw"}) {
        onCommand(name, held);
    }
    harness.start();
    // Before any work starts, nothing is counted.
    EXPECT_TRUE(harness.router().runningWork().idle());

    // Each case runs two commands together. mustFinish is the one of them that runningWork must
    // name, or empty when neither must finish.
    const struct {
        const char* first;
        const char* second;
        const char* mustFinish;
    } cases[] = {
        {"diskScan", "autoBackupFiles", ""},
        {"diskScan", "updateFw", "updateFw"},
        {"eraseDisk", "autoBackupFiles", "eraseDisk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + std::string(" and ") + c.second);
        {
            std::lock_guard<std::mutex> lock(mutex);
            entered.clear();
            release = false;
        }
        // Both invocations must run at the same time, on separate workers, for the wait below to
        // end.
        harness.router().InvokeAsyncMethod(c.first, {});
        harness.router().InvokeAsyncMethod(c.second, {});
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Allows up to thirty seconds for both handlers to enter.
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30),
                                         [&] { return entered.size() == 2; }));
        }
        const ApiRouter::RunningWork work = harness.router().runningWork();
        EXPECT_FALSE(work.idle());
        // The plugin's own thread has not been started yet.
        EXPECT_FALSE(work.pluginThread);
        // Compared as sets, since the order of running requests is not fixed.
        EXPECT_EQ((std::set<QString>(work.requests.begin(), work.requests.end())),
                  (std::set<QString>{c.first, c.second}));
        EXPECT_EQ(work.mustFinish, c.mustFinish);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Release is set under the lock and then notified, so no blocked handler can miss it.
            release = true;
        }
        changed.notify_all();
        // Work counts until its reply is out, so idle is waited for rather than asserted at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return harness.router().runningWork().idle(); }, 30000));
    }

    std::atomic<bool> passEnds{false};
    // The plugin's own thread spins until passEnds is set. While it runs, it alone keeps the
    // router from being idle.
    plugin->startOwnThread([&] {
        while (!passEnds) QThread::msleep(5);
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return harness.router().runningWork().pluginThread; }, 30000));
    EXPECT_FALSE(harness.router().runningWork().idle());
    // No request is under way, so only the plugin's thread counts.
    EXPECT_TRUE(harness.router().runningWork().requests.empty());
    passEnds = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return harness.router().runningWork().idle(); }, 30000));
}

// Fixture that runs the router without the plugin, as the tests below rely on.
class NoPlugin : public FakePluginRouter {
  protected:
    NoPlugin() : FakePluginRouter(false) {}
};

// Without the plugin, names that need it answer 300102. Immediate ones carry an empty message and
// queued ones the default message. Names the router handles itself still work.
TEST_F(NoPlugin, PluginCommandsAreUnavailableLocalOnesWork) {
    harness.start();
    EXPECT_EQ(harness.ask(R"({"method":"getSmartLogInfo","params":[]})"),
              envelope(300102, "null", ""));
    EXPECT_EQ(harness.ask(R"({"method":"getVersion"})"), envelope(300102, "null", ""));
    EXPECT_EQ(harness.ask(R"({"method":"getLocalDiskInfo"})"),
              envelope(300102, "null", "Async Request Message"));
    EXPECT_EQ(harness.ask(R"({"method":"getFolderPath","params":[1]})"),
              envelope(300102, "null", "Async Request Message"));
    EXPECT_NE(harness.ask(R"({"method":"getLanguageList"})").find("\"code\":0,"),
              std::string::npos);
    EXPECT_EQ(harness.ask(R"({"method":"minimizeWindow"})"),
              envelope(0, "null", "Async Request Message"));
    // A removal without a plugin: nothing selected, nothing listed.
    harness.router().onWindowDeviceChange(0);
    // The removal push is compared whole. Nothing is selected, so removeIndex is -1 and the serial
    // is empty.
    EXPECT_EQ(harness.recorder.pushes().back().text,
              "{\"code\":0,\"datas\":{\"remove\":1,\"removeIndex\":-1,\"sn\":\"\",\"status\":0},"
              "\"message\":\"Device Notify Message\",\"time\":\"2024.03.05 06:07:08.009\","
              "\"timeUsed\":0,\"type\":\"DeviceChange\"}\n");
}

// Without the plugin, every name that is not the router's own is unavailable,
// a name without a row as much as a row's.
TEST_F(NoPlugin, EveryNameNotTheRoutersIsUnavailable) {
    harness.start();
    // A case variant and a name with a leading space match no row, yet they still answer 300102
    // here rather than 300100.
    for (const char* name : {"eraseDisk", "getDiskStatus", "noSuchThing", "erasedisk", " stop"}) {
        Json::Value datas;
        std::string message;
        // The direct call, the synchronous invocation and the queued request all give 300102. The
        // direct call also leaves the message empty and datas null.
        EXPECT_EQ(harness.router().ProcessRouterMessage(name, {}, datas, message), 300102) << name;
        EXPECT_EQ(message, "") << name;
        EXPECT_TRUE(datas.isNull()) << name;
        EXPECT_EQ(harness.router().InvokeSyncMethod(name, {}), 300102) << name;
        EXPECT_EQ(harness.ask(std::string(R"({"method":")") + name + "\"}"),
                  envelope(300102, "null", "Async Request Message"))
            << name;
    }
    // An empty name is no one's.
    Json::Value datas;
    std::string message;
    // An empty name still gets 300100 and the invalid-method message here, not 300102.
    EXPECT_EQ(harness.router().ProcessRouterMessage("", {}, datas, message), 300100);
    EXPECT_EQ(message, "Invalid Request Method");
}

}  // namespace
}  // namespace routertest

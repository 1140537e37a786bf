// Qt's messages in the daily log: each type at its level, debug lines on the
// terminal only, a fatal message logged before the process aborts.
#include "app/src/message_handler.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QtGlobal>
#include <fstream>
#include <sstream>

#include "testsupport/test_folder.h"
#include "utility/log.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// A message type outside Qt's five gives a result that tests false rather than any of the levels
// above.
TEST(MessageHandler, EachMessageTypeHasItsLevel) {
    EXPECT_EQ(utility::LOG_DEBUG, logLevelOf(QtDebugMsg));
    EXPECT_EQ(utility::LOG_INFO, logLevelOf(QtInfoMsg));
    EXPECT_EQ(utility::LOG_WARNING, logLevelOf(QtWarningMsg));
    EXPECT_EQ(utility::LOG_ERROR, logLevelOf(QtCriticalMsg));
    EXPECT_EQ(utility::LOG_CRITICAL, logLevelOf(QtFatalMsg));
    EXPECT_FALSE(logLevelOf(static_cast<QtMsgType>(42)));
}

class MessageLog : public ::testing::Test {
  protected:
    // Each test logs under its own fresh folder, with the handler installed only for that test.
    void SetUp() override {
        utility::setLogRoot(folder.path().string());
        qInstallMessageHandler(myMessageOutput);
    }
    // Installing a null handler gives Qt back its default output, so later tests do not write into
    // this test's removed folder.
    void TearDown() override { qInstallMessageHandler(nullptr); }

    // Reads today's file, named from the date as log_yyyyMMdd.txt under the log folder; a file not
    // yet written gives an empty string.
    std::string log() const {
        const std::string day = QDate::currentDate().toString("yyyyMMdd").toStdString();
        std::ifstream in(folder.path() / "log" / ("log_" + day + ".txt"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TestFolder folder;
};

TEST_F(MessageLog, MessagesReachTheDailyLog) {
    qDebug("a debug line %d", 1);
    qInfo("an info line");
    qWarning("a warning: %s", "盘符");
    qCritical("a critical line");
    const std::string text = log();
    // Debug lines go to the terminal only, so the file holds none.
    EXPECT_EQ(std::string::npos, text.find("a debug line")) << text;
    EXPECT_NE(std::string::npos, text.find("myMessageOutput")) << text;
    EXPECT_NE(std::string::npos, text.find("【信息】myMessageOutput")) << text;
    EXPECT_NE(std::string::npos, text.find("a warning: 盘符")) << text;
    EXPECT_NE(std::string::npos, text.find("【警告】")) << text;
    EXPECT_NE(std::string::npos, text.find("【错误】")) << text;
    // A message with printf directives in it is written as it stands.
    qWarning("%s", "100%s done");
    EXPECT_NE(std::string::npos, log().find("100%s done"));
}

TEST_F(MessageLog, AFatalMessageIsLoggedThenAborts) {
    // The death runs in a child process, so the parent only sees the line if the handler wrote it
    // to the file before the abort.
    EXPECT_DEATH(qFatal("the end of it"), "");
    EXPECT_NE(std::string::npos, log().find("【严重】myMessageOutput")) << log();
    EXPECT_NE(std::string::npos, log().find("the end of it"));
}

}  // namespace
}  // namespace app

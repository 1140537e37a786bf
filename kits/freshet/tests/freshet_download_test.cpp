// Update downloads over https against a loopback server with certificates
// made here: a whole file in a private folder, refused certificates and
// addresses, and cancelling, each ending in exactly one signal and leaving
// nothing behind when it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "freshet/freshet.h"
#include "test_certificate.h"
#include "testsupport/qt_wait.h"
#include "testsupport/test_folder.h"

namespace fs = std::filesystem;
using guitest::waitUntil;

namespace {

// Qt allows one application object per process, so it is made on the first call and kept; each
// SetUp calls this before Freshet is touched. argc and argv are static because QCoreApplication
// keeps referring to them.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "freshet_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// 300 KiB whose bytes depend on the position and on the KiB index, so a short, shifted or
// reordered copy fails the comparison; for example, i = 1025 gives char(7176), which is byte 8.
const std::string kBody = [] {
    std::string body(300 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 + i / 1024);
    return body;
}();

// The machine's trust plus the one certificate the test's server uses.
void trust(const tlstest::Certificate& certificate) {
    // The default configuration belongs to the whole process and nothing here resets it, so trust
    // added by one test or case stays for later ones.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(QSslCertificate(QByteArray::fromStdString(certificate.certificatePem)));
    QSslConfiguration::setDefaultConfiguration(tls);
}

class Download : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        freshet = Freshet::getInstance();
        // Spies are attached to the instance this test uses and TearDown deletes it, so each test
        // counts only the signals of its own downloads.
        finished = std::make_unique<QSignalSpy>(freshet, &Freshet::downloadFinished);
        cancelled = std::make_unique<QSignalSpy>(freshet, &Freshet::cancelDownloaded);
    }
    void TearDown() override {
        // Releasing comes after the delete but before any member is destroyed, so a server thread
        // blocked in the slow handler returns and the server can be joined.
        delete freshet;  // the next test starts without this one's connections
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        wake.notify_all();
    }

    // A server on 127.0.0.1 with a certificate for that address.
    void serve(const tlstest::Certificate& certificate) {
        server = std::make_unique<tlstest::LoopbackServer>(certificate);
        auto& s = server->server();
        s.Get("/files/update.zip", [this](const httplib::Request&, httplib::Response& res) {
            // The refusal tests expect this count to stay 0, which shows that no request reached a
            // handler.
            ++requests;
            res.set_content(kBody, "application/zip");
        });
        // Sends one part, then holds the rest until the test ends.
        s.Get("/files/slow.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content_provider(kBody.size(), "application/zip",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         // The first call sends 1 KiB and returns true, so the
                                         // download starts and its file appears in TMPDIR. Any
                                         // later call blocks until released and returns false,
                                         // which ends the response.
                                         if (offset == 0) {
                                             sink.write(kBody.data(), 1024);
                                             return true;
                                         }
                                         std::unique_lock<std::mutex> lock(mutex);
                                         wake.wait(lock, [this] { return released; });
                                         return false;
                                     });
        });
        s.set_keep_alive_max_count(1);  // no idle connection holds up stop()
        port = server->start();
        s.Get("/files/to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(
                QStringLiteral("http://127.0.0.1:%1/files/update.zip").arg(port).toStdString());
        });
    }

    QString url(const char* path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(port).arg(QLatin1String(path));
    }

    bool ended(int count = 1) {
        // Both signals count together, so this waits for the count-th ending of either kind; the
        // caller then checks which one arrived.
        return waitUntil([&] { return finished->count() + cancelled->count() >= count; });
    }

    // TMPDIR points at tmp for each test, so any folder or partial file a download leaves shows up
    // here.
    bool tempIsEmpty() const { return fs::is_empty(tmp.path()); }

    TestFolder tmp;
    // Declared after tmp, so the folder exists when TMPDIR is set to its path.
    ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    Freshet* freshet = nullptr;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> cancelled;
    std::unique_ptr<tlstest::LoopbackServer> server;
    std::atomic<int> requests{0};
    int port = 0;
    std::mutex mutex;
    std::condition_variable wake;
    bool released = false;
    // Its common name and IP alternative name both match the address that url() builds.
    const tlstest::Certificate good = tlstest::makeCertificate("127.0.0.1", "IP:127.0.0.1");
};

TEST_F(Download, TheWholeFileLandsInAPrivateFolder) {
    trust(good);
    serve(good);
    freshet->setDownloadUrl("update", url("/files/update.zip"));
    freshet->startForUpdates("update");
    // Checked before any event loop runs, so a signal emitted inside startForUpdates would be
    // caught here.
    EXPECT_EQ(0, finished->count() + cancelled->count());  // never inside the call
    ASSERT_TRUE(ended());
    // value() is used instead of at(), so when no cancel arrived, the failure message shows 0
    // rather than crashing.
    ASSERT_EQ(1, finished->count()) << cancelled->value(0).value(1).toInt();
    EXPECT_EQ(url("/files/update.zip"), finished->at(0).at(0).toString());
    const fs::path file = finished->at(0).at(1).toString().toStdString();
    EXPECT_EQ("update.zip", file.filename());
    // The file must sit in a folder made directly inside TMPDIR.
    EXPECT_EQ(tmp.path(), file.parent_path().parent_path());
    struct stat folder {};
    ASSERT_EQ(0, stat(file.parent_path().c_str(), &folder));
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(0700u, folder.st_mode & 0777);
    QFile saved(QString::fromStdString(file.string()));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll() == QByteArray::fromStdString(kBody));
    // Nothing else is left beside it.
    EXPECT_EQ(1,
              std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()));
}

TEST_F(Download, CertificatesThatDoNotProveTheServerAreRefused) {
    struct Case {
        const char* what;
        tlstest::Certificate served;
        bool trusted;
    };
    const Case cases[] = {
        {"self-signed, not trusted", tlstest::makeCertificate("127.0.0.1", "IP:127.0.0.1"), false},
        {"trusted, for another name",
         tlstest::makeCertificate("other.example", "DNS:other.example"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves the certificate untrusted. The second trusts it, so the handshake
        // can fail only because the name does not match 127.0.0.1.
        if (c.trusted) trust(c.served);
        serve(c.served);
        // Cleared for each case because ended() waits for a count that starts from zero.
        finished->clear();
        cancelled->clear();
        freshet->setDownloadUrl("update", url("/files/update.zip"));
        freshet->startForUpdates("update");
        ASSERT_TRUE(ended());
        EXPECT_EQ(0, finished->count());
        ASSERT_EQ(1, cancelled->count());
        EXPECT_EQ(int(QNetworkReply::SslHandshakeFailedError), cancelled->at(0).at(1).toInt());
        // requests is never reset, so this shows that neither handshake let a request through.
        EXPECT_EQ(0, requests.load());
        EXPECT_TRUE(tempIsEmpty());
        // Each case then serves its own certificate on a new server and port.
        server.reset();
    }
}

TEST_F(Download, CancellingEndsTheDownloadAndLeavesNothing) {
    trust(good);
    serve(good);
    freshet->setDownloadUrl("update", url("/files/slow.zip"));
    freshet->startForUpdates("update");
    // Waiting for the slow handler ensures the second start arrives while the first transfer is
    // stalled.
    ASSERT_TRUE(waitUntil([&] { return requests.load() == 1; }));
    // A second start of a running download is refused; the first goes on.
    freshet->startForUpdates("update");
    ASSERT_TRUE(ended());
    ASSERT_EQ(1, cancelled->count());
    // The refusal arrives as cancelDownloaded with AlreadyRunning, and the running download's file
    // stays in TMPDIR.
    EXPECT_EQ(int(Freshet::AlreadyRunning), cancelled->at(0).at(1).toInt());
    EXPECT_FALSE(tempIsEmpty());

    // Cancelling ends the stalled transfer on the client side; the server thread stays blocked
    // until TearDown releases it.
    freshet->cancel("update");
    ASSERT_TRUE(ended(2));
    EXPECT_EQ(0, finished->count());
    ASSERT_EQ(2, cancelled->count());
    EXPECT_EQ(url("/files/slow.zip"), cancelled->at(1).at(0).toString());
    EXPECT_EQ(int(QNetworkReply::OperationCanceledError), cancelled->at(1).at(1).toInt());
    EXPECT_TRUE(tempIsEmpty());
    freshet->cancel("update");  // nothing runs: nothing happens
    EXPECT_EQ(2, cancelled->count());
}

TEST_F(Download, AddressesThatAreNotFetched) {
    trust(good);
    serve(good);
    struct Case {
        const char* key;
        QString address;  // empty: none set
        int code;
    };
    const Case cases[] = {
        {"unset", QString(), Freshet::NoAddress},
        {"plain-http", QStringLiteral("http://127.0.0.1:%1/files/update.zip").arg(port),
         Freshet::NotHttps},
        {"file", QStringLiteral("file:///etc/hostname"), Freshet::NotHttps},
        {"no-host", QStringLiteral("https:///files/update.zip"), Freshet::NotHttps},
        {"missing", url("/files/missing.zip"), QNetworkReply::ContentNotFoundError},
        {"redirect-to-http", url("/files/to-http"), QNetworkReply::InsecureRedirectError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        cancelled->clear();
        // No address is set for "unset", so the signal carries an empty string, which matches
        // c.address.
        if (!c.address.isEmpty()) freshet->setDownloadUrl(c.key, c.address);
        freshet->startForUpdates(c.key);
        ASSERT_TRUE(ended());
        ASSERT_EQ(1, cancelled->count());
        EXPECT_EQ(c.address, cancelled->at(0).at(0).toString());
        EXPECT_EQ(c.code, cancelled->at(0).at(1).toInt());
        EXPECT_TRUE(tempIsEmpty());
    }
    EXPECT_EQ(0, finished->count());
    // "missing" has no handler, and the to-http handler does not count. A count of 0 therefore
    // shows that the plain-http redirect target was never fetched.
    EXPECT_EQ(0, requests.load());
}

TEST_F(Download, NoTemporaryFolderNoDownload) {
    trust(good);
    serve(good);
    const fs::path notAFolder = tmp.path() / "file";
    // A regular file as TMPDIR leaves no place to make the private folder, and the test expects
    // this refusal before any request is sent.
    std::ofstream(notAFolder) << "x";
    // This overrides the fixture's TMPDIR for this test only.
    ScopedEnv badTmp("TMPDIR", notAFolder.string());
    freshet->setDownloadUrl("update", url("/files/update.zip"));
    freshet->startForUpdates("update");
    ASSERT_TRUE(ended());
    ASSERT_EQ(1, cancelled->count());
    EXPECT_EQ(int(Freshet::FileNotWritten), cancelled->at(0).at(1).toInt());
    EXPECT_EQ(0, requests.load());
}

}  // namespace

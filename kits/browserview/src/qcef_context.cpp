/*
 * Sets up one browser context for the application. It puts the engine's debugging address and
 * switches into the environment, registers the local scheme and builds one off-the-record profile.
 * On that profile, VirtualHostRedirect sends virtual-host requests to the local scheme, and
 * LocalFolderHandler answers them from files. Both hooks hold a reference to impl_->folders, so
 * folders added later apply to later requests. The last context constructed is the one instance()
 * returns. addCookie sends cookies for virtual hosts to the context's own cookie store and all
 * other cookies to the engine's store.
 */
#include "browserview/qcef_context.h"

#include <QDateTime>
#include <QFile>
#include <QMimeDatabase>
#include <QNetworkCookie>
#include <QRegularExpression>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QtDebug>

#include "context_impl.h"

namespace {

using browserview::kLocalScheme;
using browserview::LocalFolders;

// Set by each constructor and cleared only by the destructor of the context it still points to.
QCefContext* g_instance = nullptr;

// Serves the files of the local folders, and nothing else.
class LocalFolderHandler : public QWebEngineUrlSchemeHandler {
  public:
    LocalFolderHandler(const LocalFolders& folders, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), folders_(folders) {}

    // Only GET is served. A path that resolve rejects and a file that will not open both report
    // UrlNotFound, so the page sees no difference between them.
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (job->requestMethod() != "GET") {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const auto file = folders_.resolve(job->requestUrl());
        if (!file) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // Parented to the job, so the file is freed with the job even when open fails.
        auto* content = new QFile(QString::fromStdString(file->string()), job);
        if (!content->open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The type comes from the file name's extension alone, not its content: "app.js" gives a
        // script type, and an unknown extension gives the database's default type.
        const QString type =
            QMimeDatabase()
                .mimeTypeForFile(content->fileName(), QMimeDatabase::MatchExtension)
                .name();
        job->reply(type.toUtf8(), content);
    }

  private:
    const LocalFolders& folders_;
};

// Sends requests to a virtual host to the folder handler.
class VirtualHostRedirect : public QWebEngineUrlRequestInterceptor {
  public:
    VirtualHostRedirect(const LocalFolders& folders, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), folders_(folders) {}

    // toLocal gives an invalid QUrl for addresses under no virtual host, so those requests pass
    // untouched.
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl local = folders_.toLocal(info.requestUrl());
        if (local.isValid()) info.redirect(local);
    }

  private:
    const LocalFolders& folders_;
};

void registerLocalScheme() {
    // schemeByName returns a scheme with an empty name when none is registered, so a second
    // context skips registering again.
    if (!QWebEngineUrlScheme::schemeByName(kLocalScheme).name().isEmpty()) return;
    QWebEngineUrlScheme scheme(kLocalScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// The engine reads its switches and its debugging address from the
// environment once, when it starts.
void setEngineEnvironment(const QCefConfig& config) {
    // Only ports 1 to 65535 set an address; 0, negative or larger values remove any inherited
    // setting, so remote debugging stays off.
    if (config.remoteDebuggingPort() > 0 && config.remoteDebuggingPort() < 65536) {
        // Loopback only: the debugging protocol can read and drive every page.
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING",
                "127.0.0.1:" + QByteArray::number(config.remoteDebuggingPort()));
    } else {
        qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    }

    // Keys must be lower-case letters, digits and hyphens, starting with a letter or digit:
    // "disable-gpu" passes, while "Disable_GPU" and "-x" are refused.
    static const QRegularExpression name(QStringLiteral("^[a-z0-9][a-z0-9-]*$"));
    static const QRegularExpression space(QStringLiteral("\\s"));
    // Switches already in the environment are kept, and the configured ones are appended after
    // them.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const auto& [key, value] : config.commandLineSwitches()) {
        // The variable is split at spaces: a space would smuggle in a switch.
        if (!name.match(key).hasMatch() || value.contains(space)) {
            qWarning("browser view: engine switch \"%s\" refused", qUtf8Printable(key));
            continue;
        }
        flags += " --" + key.toUtf8();
        // An empty value gives a bare switch: ("disable-gpu", "") adds " --disable-gpu", and
        // ("lang", "de") adds " --lang=de".
        if (!value.isEmpty()) flags += "=" + value.toUtf8();
    }
    // trimmed drops the leading space that is left when the variable started empty.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
}

}  // namespace

// The environment is written before the profile is created, because the engine reads it once at
// start; app, argc and argv are not used.
QCefContext::QCefContext(QApplication* app, int argc, char** argv, const QCefConfig* config)
    : impl_(std::make_unique<Impl>()) {
    Q_UNUSED(app);
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    if (config) impl_->config = *config;
    if (g_instance) qWarning("browser view: a second context replaces the first");
    g_instance = this;

    setEngineEnvironment(impl_->config);
    registerLocalScheme();

    // Off the record: the application's page keeps nothing on disk.
    impl_->profile = new QWebEngineProfile(this);
    if (!impl_->config.userAgent().isEmpty()) {
        impl_->profile->setHttpUserAgent(impl_->config.userAgent());
    }
    // The handler and the interceptor are parented to the profile and both read impl_->folders
    // live.
    impl_->profile->installUrlSchemeHandler(kLocalScheme,
                                            new LocalFolderHandler(impl_->folders, impl_->profile));
    impl_->profile->setUrlRequestInterceptor(
        new VirtualHostRedirect(impl_->folders, impl_->profile));
}

QCefContext::~QCefContext() {
    if (g_instance == this) g_instance = nullptr;
}

QCefContext* QCefContext::instance() {
    return g_instance;
}

const QCefConfig& QCefContext::config() const {
    return impl_->config;
}

void QCefContext::addLocalFolderResource(const QString& path, const QString& url, int priority) {
    if (!impl_->folders.add(path.toStdString(), url, priority)) {
        qWarning("browser view: local folder address \"%s\" refused", qUtf8Printable(url));
    }
}

// Returns false for an empty name, an invalid url, or a non-empty domain that matches neither the
// virtual host nor ".host". Such a cookie is stored with a path derived from the url's path and no
// expiry. The signal then lets views reinstall their bridge script.
bool QCefContext::addCookie(const QString& name, const QString& value, const QString& domain,
                            const QString& url) {
    const QUrl address(url);
    if (name.isEmpty() || !address.isValid()) return false;
    if (impl_->folders.toLocal(address).isValid()) {
        const QString host = address.host();
        if (!domain.isEmpty() && domain.compare(host, Qt::CaseInsensitive) != 0 &&
            domain.compare(QLatin1Char('.') + host, Qt::CaseInsensitive) != 0) {
            return false;
        }
        browserview::LocalCookie cookie{name, value, browserview::defaultCookiePath(address.path()),
                                        std::nullopt};
        if (!impl_->cookies.set(host, cookie, QDateTime::currentMSecsSinceEpoch())) return false;
        emit localCookiesChanged();
        return true;
    }
    // Any other address goes to the engine's store, and true is returned without waiting for the
    // store.
    QNetworkCookie cookie(name.toUtf8(), value.toUtf8());
    if (!domain.isEmpty()) cookie.setDomain(domain);
    impl_->profile->cookieStore()->setCookie(cookie, address);
    return true;
}

/*
 * Hosts a web page in a widget and bridges it to native code. Each view builds its own page on the
 * context's profile, or on the default profile when there is no context. It injects a combined
 * web-channel and bridge script at document creation and registers a BridgeObject, whose callbacks
 * arrive here as the page* overrides. Queries and calls are passed on as signals only while the
 * page is local or on an origin the application navigated to itself. Pop-ups are probed for their
 * address before a window opens, and downloads go to the overridable hooks. Right clicks and
 * presses on the engine's child widgets follow this widget's policy and handlers.
 */
#include "browserview/qcef_view.h"

#include <QAtomicInt>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadItem>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>
#include <QtDebug>
#include <functional>

#include "app_regions.h"
#include "bridge_object.h"
#include "context_impl.h"
#include "download_item_impl.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, so it is wrapped here at file scope.
static void initBridgeResource() {
    Q_INIT_RESOURCE(browserview);
}

namespace {

// Shared by all views, so each view gets a distinct browserId starting at 1.
QAtomicInt g_nextBrowserId{1};

// A missing resource is logged and yields an empty string, so the script built from it is
// incomplete rather than absent.
QString readResource(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("browser view: resource %s is missing", qUtf8Printable(name));
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

QString originOf(const QUrl& url) {
    return url.scheme() + QLatin1String("://") + url.host() + QLatin1Char(':') +
           QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QCefView::CefWindowOpenDisposition dispositionOf(QWebEnginePage::WebWindowType type) {
    switch (type) {
        case QWebEnginePage::WebBrowserTab:
            return QCefView::CEF_WOD_NEW_FOREGROUND_TAB;
        case QWebEnginePage::WebBrowserBackgroundTab:
            return QCefView::CEF_WOD_NEW_BACKGROUND_TAB;
        case QWebEnginePage::WebDialog:
            return QCefView::CEF_WOD_NEW_POPUP;
        case QWebEnginePage::WebBrowserWindow:
            return QCefView::CEF_WOD_NEW_WINDOW;
    }
    return QCefView::CEF_WOD_UNKNOWN;
}

// Runs work on the view's thread: at once when called there, else queued
// (and then reported as done).
template <class Work>
bool onViewThread(QObject* view, Work work) {
    // On the view's thread the work's own result is returned. From any other thread the work is
    // queued and true is returned at once, and its later result is discarded.
    if (QThread::currentThread() == view->thread()) return work();
    QMetaObject::invokeMethod(
        view, [work] { work(); }, Qt::QueuedConnection);
    return true;
}

// A top-level window of the view's (closed: deleted) showing a page of its own.
QWebEngineView* pageWindow(QWidget* owner, QWebEngineProfile* profile, const QSize& size) {
    // Parented to owner but made top-level by the Window flag, so a window still open is deleted
    // with its owner.
    auto* window = new QWebEngineView(owner);
    window->setWindowFlag(Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setPage(new QWebEnginePage(profile, window));
    window->resize(size);
    return window;
}

// A window the page asked for, held until its first navigation tells where
// it was meant to go; it never loads anything itself.
class PopupProbe : public QWebEnginePage {
  public:
    using Decide = std::function<void(const QUrl&)>;
    PopupProbe(QWebEngineProfile* profile, QObject* parent, Decide decide)
        : QWebEnginePage(profile, parent), decide_(std::move(decide)) {}

  protected:
    // Every navigation is refused, so the probe never loads anything, and only the first
    // main-frame one is reported. decide_ is cleared and deletion scheduled before the callback
    // runs, so later navigations do nothing.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        if (isMainFrame && decide_) {
            auto decide = std::move(decide_);
            decide_ = nullptr;
            deleteLater();
            decide(url);
        }
        return false;
    }

  private:
    Decide decide_;
};

}  // namespace

// Receives the bridge's page callbacks through its BridgeHandler overrides and holds the view's
// per-page state.
struct QCefView::Impl : browserview::BridgeHandler {
    class Page : public QWebEnginePage {
      public:
        Page(QWebEngineProfile* profile, Impl& owner) : QWebEnginePage(profile), owner_(owner) {}

      protected:
        void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                      int, const QString&) override {
            emit owner_.q->consoleMessage(message, int(level));
        }
        // Handing the engine a probe instead of a real page lets the view learn the target address
        // before deciding whether, and where, to open it.
        QWebEnginePage* createWindow(WebWindowType type) override {
            return owner_.popupProbe(dispositionOf(type));
        }

      private:
        Impl& owner_;
    };

    QCefView* q;
    QCefContext::Impl* context = nullptr;
    // Drawn from the shared counter when the view is built.
    int browserId = g_nextBrowserId.fetchAndAddRelaxed(1);
    QWebEngineView* web = nullptr;
    Page* page = nullptr;
    browserview::BridgeObject* bridge = nullptr;
    QSet<QString> trustedOrigins;  // where the application itself sent the view

    struct PendingQuery {
        int pageId;
        quint64 document;
    };
    quint64 document = 0;  // counts the documents that attached to the bridge
    int64_t nextQueryId = 1;
    // Keyed by the id given to native code; each entry holds the page's own query id and the
    // document that asked. answer() consumes each entry at most once.
    QHash<int64_t, PendingQuery> queries;

    browserview::AppRegions regions;
    QPointer<QWidget> devTools;
    bool nativeReported = false;

    explicit Impl(QCefView* view) : q(view) {}

    QWebEngineProfile* profile() const {
        // Without a context the default profile is used, and nothing here installs the
        // local-scheme handler or redirect on it.
        return context ? context->profile : QWebEngineProfile::defaultProfile();
    }

    QString publicUrl(const QUrl& url) const {
        const QUrl pub = context ? context->folders.toPublic(url) : url;
        return pub.toString(QUrl::FullyEncoded);
    }

    void trust(const QUrl& url) {
        if (url.isValid() && !url.host().isEmpty()) trustedOrigins.insert(originOf(url));
    }

    // The bridge carries drive commands: only pages we serve or that the
    // application opened itself may use it.
    bool pageTrusted() const {
        // Checks the current url, so trust follows navigations: moving to another host withdraws
        // access to the bridge.
        const QUrl url = page->url();
        if (context && context->folders.isLocal(url)) return true;
        return !url.host().isEmpty() && trustedOrigins.contains(originOf(url));
    }

    bool refuseUntrusted(const char* what) const {
        if (pageTrusted()) return false;
        qWarning("browser view: %s from %s refused", what,
                 qUtf8Printable(page->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        return true;
    }

    // The bridge's script, all but the cookies that each document starts with.
    QString bridgeScript;

    void installScripts(const QString& bridgeName) {
        initBridgeResource();
        QString name = bridgeName;
        // The name is pasted into the script as a global name, so an invalid one falls back to the
        // config's default.
        static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$]*$"));
        if (!identifier.match(name).hasMatch()) {
            qWarning("browser view: bridge name \"%s\" is no script name", qUtf8Printable(name));
            name = QCefConfig().bridgeObjectName();
        }
        // Values are pasted in as double-quoted string literals.
        auto quoted = [](const QString& text) {
            return QLatin1Char('"') + text + QLatin1Char('"');
        };
        const QString bridgeSource =
            readResource(QStringLiteral(":/browserview/bridge.js"))
                .replace(QLatin1String("__QCEF_BRIDGE_NAME__"), quoted(name))
                .replace(QLatin1String("__QCEF_OBJECT_ID__"),
                         quoted(QLatin1String(browserview::kBridgeObjectId)))
                .replace(QLatin1String("__QCEF_LOCAL_SCHEME__"),
                         quoted(QLatin1String(browserview::kLocalScheme)));
        // One script: scripts injected at the same point run in no fixed order,
        // and the bridge needs the channel's code first.
        bridgeScript = readResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                       QLatin1Char('\n') + bridgeSource;
        installBridgeScript();
        // The channel is parented to the page and the bridge to the channel, so both go when the
        // page does.
        auto* webChannel = new QWebChannel(page);
        bridge = new browserview::BridgeObject(*this, webChannel);
        webChannel->registerObject(QLatin1String(browserview::kBridgeObjectId), bridge);
        // Uses the same world as the injected script, so the script can reach the channel's
        // transport.
        page->setWebChannel(webChannel, QWebEngineScript::MainWorld);
    }

    // (Again) with the virtual hosts' cookies as they are now; documents
    // started from here on get them.
    void installBridgeScript() {
        // Without a context, documents start with an empty cookie object.
        const QByteArray cookies = context
                                       ? context->cookies.json(context->folders.hosts(),
                                                               QDateTime::currentMSecsSinceEpoch())
                                       : QByteArray("{}");
        QWebEngineScriptCollection& scripts = page->scripts();
        // Earlier copies are removed by name, so each new document runs exactly one bridge script,
        // with the latest cookies.
        for (const QWebEngineScript& old : scripts.findScripts(QStringLiteral("qcefbridge"))) {
            scripts.remove(old);
        }
        QWebEngineScript script;
        script.setName(QStringLiteral("qcefbridge"));
        script.setSourceCode(
            QString(bridgeScript)
                .replace(QLatin1String("__QCEF_COOKIES__"), QString::fromUtf8(cookies)));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(QWebEngineScript::MainWorld);
        // Subframes get no bridge, so only the top document can reach native code.
        script.setRunsOnSubFrames(false);
        scripts.insert(script);
    }

    // Page -> native.
    void pageAttached() override {
        // Each attach starts a new document number, which answer() compares against. Regions are
        // cleared because they described the old document.
        ++document;
        queries.clear();  // answers for the last document have nobody to go to
        setRegions({});
    }

    void pageQuery(int pageQueryId, const QString& request) override {
        if (refuseUntrusted("query")) return;
        // Ids are counted by this view, so they stay unique across documents even when the page's
        // own ids repeat.
        const int64_t id = nextQueryId++;
        queries.insert(id, {pageQueryId, document});
        emit q->cefQueryRequest(browserId, MainFrameID, QCefQuery(request, id));
    }

    void pageInvoke(const QString& method, const QVariantList& arguments) override {
        if (refuseUntrusted("call")) return;
        emit q->invokeMethod(browserId, MainFrameID, method, arguments);
    }

    // A cookie the page set: kept for its host, when that is a virtual host.
    void pageCookie(const QVariantMap& record) override {
        // Only pages on a virtual host keep cookies here, filed under the page's host rather than
        // any host the record names.
        const QUrl url = page->url();
        if (!context || !context->folders.isLocal(url)) return;
        const QVariant expires = record.value(QStringLiteral("expires"));
        const auto text = [&](const char* key) {
            const QVariant v = record.value(QLatin1String(key));
            return v.type() == QVariant::String ? std::optional<QString>(v.toString())
                                                : std::nullopt;
        };
        const auto name = text("name"), value = text("value"), path = text("path");
        // name, value and path must be strings, and expires must be absent, null or numeric;
        // anything else rejects the whole record.
        if (!name || !value || !path ||
            (!expires.isNull() && expires.type() != QVariant::Double &&
             expires.type() != QVariant::Int && expires.type() != QVariant::LongLong)) {
            qWarning("browser view: a cookie of the page that is no cookie, refused");
            return;
        }
        browserview::LocalCookie cookie{*name, *value, *path, std::nullopt};
        // Stored as expiresMs, truncated toward zero when the number has a fraction.
        if (!expires.isNull()) cookie.expiresMs = int64_t(expires.toDouble());
        if (context->cookies.set(url.host(), cookie, QDateTime::currentMSecsSinceEpoch())) {
            // Signalled through the current context, so every connected view reinstalls its
            // script, this one included.
            if (QCefContext* owner = QCefContext::instance()) emit owner->localCookiesChanged();
        }
    }

    void pageRegions(const QVariantList& areas) override {
        // Areas are converted with the current zoom factor; setRegions only signals when the
        // result differs.
        setRegions(browserview::appRegionsFrom(areas, page->zoomFactor()));
    }

    void setRegions(const browserview::AppRegions& next) {
        if (next.draggable == regions.draggable && next.nonDraggable == regions.nonDraggable)
            return;
        regions = next;
        emit q->draggableRegionChanged(regions.draggable, regions.nonDraggable);
    }

    // Native -> page, on the GUI thread.
    bool answer(const QCefQuery& query) {
        // An unknown or already answered id returns false. The entry is removed before the
        // document check, so a late answer for an earlier document is dropped for good.
        const auto it = queries.constFind(query.id());
        if (it == queries.constEnd()) return false;
        const PendingQuery pending = *it;
        queries.erase(it);
        if (pending.document != document) return false;
        emit bridge->queryAnswered(pending.pageId, query.result(), query.response(), query.error());
        return true;
    }

    bool broadcast(const QCefEvent& event) {
        // Events reach only trusted pages; false means the current page is not trusted.
        if (!pageTrusted()) return false;
        emit bridge->eventBroadcast(event.eventName(), event.arguments());
        return true;
    }

    // Pop-ups.
    QWebEnginePage* popupProbe(CefWindowOpenDisposition disposition) {
        QPointer<QCefView> view(q);
        // The probe is parented to the page, and the QPointer skips the decision if the view is
        // gone when the first navigation arrives.
        return new PopupProbe(profile(), page, [this, view, disposition](const QUrl& url) {
            if (view) decidePopup(url, disposition);
        });
    }

    void decidePopup(const QUrl& url, CefWindowOpenDisposition disposition) {
        QString frameName;
        QRect rect;
        QCefSetting settings;
        // A true return means the application handled the pop-up. Otherwise the rect and settings
        // the hook filled in shape the window opened below.
        if (q->onBeforePopup(MainFrameID, url.toString(QUrl::FullyEncoded), frameName, disposition,
                             rect, settings)) {
            return;
        }
        // Only http and https addresses with a host open; every other address is refused.
        if (!isWebAddress(url)) {
            qWarning("browser view: pop-up to %s refused: only web addresses open",
                     qUtf8Printable(url.toString(QUrl::RemoveUserInfo)));
            return;
        }
        // With no valid rect from the hook, the window is 800 by 600 and keeps the position the
        // window system gives it.
        auto* window = pageWindow(q, profile(), rect.isValid() ? rect.size() : QSize(800, 600));
        window->setObjectName(QStringLiteral("qcef-popup"));
        const QColor background = settings.backgroundColor().isValid()
                                      ? settings.backgroundColor()
                                      : (context ? context->config.backgroundColor() : Qt::white);
        window->page()->setBackgroundColor(background);
        if (rect.isValid()) window->move(rect.topLeft());
        window->load(url);
        window->show();
    }

    // Downloads.
    void downloadRequested(QWebEngineDownloadItem* download) {
        // The profile can be shared, so downloads from other views' pages are ignored here.
        if (download->page() != page) return;
        auto item = browserview::makeDownloadItem(download, q);
        q->onNewDownloadItem(item, item->suggestedFileName());
        // A download the hook left unaccepted is canceled; only one the hook started gets progress
        // updates.
        if (download->state() == QWebEngineDownloadItem::DownloadRequested) download->cancel();
        if (download->state() != QWebEngineDownloadItem::DownloadInProgress) return;
        // The hooks see the same item for every update of the download.
        auto update = [this, item] { q->onUpdateDownloadItem(item); };
        QObject::connect(download, &QWebEngineDownloadItem::downloadProgress, q, update);
        QObject::connect(download, &QWebEngineDownloadItem::finished, q, update);
    }

    // What a widget of this policy does with a right click at `at`.
    void contextMenu(const QPoint& at) {
        switch (q->contextMenuPolicy()) {
            case Qt::DefaultContextMenu: {
                // The menu deletes itself when closed.
                QMenu* menu = page->createStandardContextMenu();
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(q->mapToGlobal(at));
                break;
            }
            case Qt::CustomContextMenu:
                emit q->customContextMenuRequested(at);
                break;
            case Qt::ActionsContextMenu:
                // With no actions, no menu appears.
                if (!q->actions().isEmpty())
                    QMenu::exec(q->actions(), q->mapToGlobal(at), nullptr, q);
                break;
            case Qt::NoContextMenu:
                // As Qt does for a widget without a menu: the parent's turn.
                if (QWidget* parent = q->parentWidget()) {
                    QContextMenuEvent event(QContextMenuEvent::Mouse, q->mapTo(parent, at),
                                            q->mapToGlobal(at));
                    QCoreApplication::sendEvent(parent, &event);
                }
                break;
            case Qt::PreventContextMenu:
                break;
        }
    }

    // Presses on the engine's widgets reach the view's own handler too.
    void watchChild(QObject* child) {
        if (child->isWidgetType()) child->installEventFilter(q);
    }
};

QCefView::QCefView(const QString& url, const QCefSetting* settings, QWidget* parent,
                   Qt::WindowFlags flags)
    : QWidget(parent, flags), impl_(std::make_unique<Impl>(this)) {
    // Registered so these types can travel through queued signal connections.
    qRegisterMetaType<QCefQuery>();
    qRegisterMetaType<QCefEvent>();
    qRegisterMetaType<int64_t>("int64_t");
    auto* context = QCefContext::instance();
    if (context) {
        impl_->context = &context->impl();
    } else {
        qCritical("browser view: no browser context; the view serves no local folders");
    }

    impl_->web = new QWebEngineView(this);
    // The filter sees children as the engine adds them, so eventFilter can extend itself to each
    // child.
    impl_->web->installEventFilter(this);
    // The page's context menus follow this widget's own policy, so that
    // NoContextMenu leaves right clicks to the window around it.
    impl_->web->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(impl_->web, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { impl_->contextMenu(impl_->web->mapTo(this, at)); });
    // Built without a parent and then parented to the engine widget, so the page is deleted with
    // that widget in the destructor.
    impl_->page = new Impl::Page(impl_->profile(), *impl_);
    impl_->page->setParent(impl_->web);
    QColor background = context ? context->config().backgroundColor() : QColor(Qt::white);
    // A valid color in the settings overrides the context's color.
    if (settings && settings->backgroundColor().isValid()) background = settings->backgroundColor();
    impl_->page->setBackgroundColor(background);
    impl_->installScripts(context ? context->config().bridgeObjectName()
                                  : QCefConfig().bridgeObjectName());
    if (context) {
        // Each cookie change rebuilds the script; only documents created afterwards see the new
        // cookies.
        connect(context, &QCefContext::localCookiesChanged, this,
                [this] { impl_->installBridgeScript(); });
    }
    impl_->web->setPage(impl_->page);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(impl_->web);

    auto* page = impl_->page;
    connect(page, &QWebEnginePage::loadStarted, this,
            [this] { emit loadStart(impl_->browserId, MainFrameID, true, 0); });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok) {
            // The engine reports no status code, so success is reported as 200.
            emit loadEnd(impl_->browserId, MainFrameID, true, 200);
        } else {
            // The engine tells no reason; net::ERR_FAILED stands for all.
            emit loadError(impl_->browserId, MainFrameID, true, -2, QStringLiteral("load failed"),
                           impl_->publicUrl(impl_->page->requestedUrl()));
        }
    });
    connect(page, &QWebEnginePage::urlChanged, this,
            [this](const QUrl& u) { emit addressChanged(MainFrameID, impl_->publicUrl(u)); });
    // Connected per view on a profile that can be shared; downloadRequested filters by page.
    connect(impl_->profile(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadItem* d) { impl_->downloadRequested(d); });

    // navigateToUrl also trusts the start address's origin, so the first page may use the bridge.
    navigateToUrl(url);
}

QCefView::~QCefView() {
    // The page and the windows that lean on it go before the members they
    // call back into.
    delete impl_->devTools;
    // Null afterwards, which eventFilter tests before treating any event as coming from the engine
    // widget.
    delete impl_->web;
    impl_->web = nullptr;
}

int QCefView::browserId() const {
    return impl_->browserId;
}

void QCefView::navigateToUrl(const QString& url) {
    const QUrl address = QUrl::fromUserInput(url);
    impl_->trust(address);
    impl_->web->load(address);
}

void QCefView::browserReload() {
    impl_->web->reload();
}

void QCefView::showDevTools() {
    // Made once and reused; closing deletes it and the QPointer turns null, so the next call makes
    // a new one.
    if (!impl_->devTools) {
        auto* window = pageWindow(this, impl_->profile(), QSize(900, 600));
        window->setWindowTitle(tr("Developer tools"));
        impl_->page->setDevToolsPage(window->page());
        impl_->devTools = window;
    }
    impl_->devTools->show();
    impl_->devTools->raise();
}

bool QCefView::responseQCefQuery(const QCefQuery& query) {
    // From another thread the answer is queued and true is returned whether or not the query is
    // still pending.
    return onViewThread(this, [this, query] { return impl_->answer(query); });
}

bool QCefView::broadcastEvent(const QCefEvent& event) {
    return onViewThread(this, [this, event] { return impl_->broadcast(event); });
}

bool QCefView::executeJavascriptWithResult(int64_t frameId, const QString& code, const QString& url,
                                           int64_t context) {
    Q_UNUSED(url);
    // Only the main frame is run, and url is ignored. Wrapping the code in a function lets a
    // top-level return give the result. That result arrives later through reportJavascriptResult
    // with the caller's context value, if the view still exists.
    if (frameId != MainFrameID) return false;
    QPointer<QCefView> self(this);
    const int id = impl_->browserId;
    impl_->page->runJavaScript(
        QStringLiteral("(function () {\n%1\n})()").arg(code), QWebEngineScript::MainWorld,
        [self, id, frameId, context](const QVariant& result) {
            if (self) emit self->reportJavascriptResult(id, frameId, context, result);
        });
    return true;
}

bool QCefView::onBeforePopup(int64_t, const QString&, QString&, CefWindowOpenDisposition, QRect&,
                             QCefSetting&) {
    // Not handled by default, so decidePopup opens web addresses in a window of its own.
    return false;
}

void QCefView::onNewDownloadItem(const QSharedPointer<QCefDownloadItem>&, const QString&) {}

void QCefView::onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>&) {}

void QCefView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reported once, at the first show where the top-level window has a native handle.
    if (!impl_->nativeReported && window()->windowHandle()) {
        impl_->nativeReported = true;
        emit nativeBrowserCreated(window()->windowHandle());
    }
}

bool QCefView::eventFilter(QObject* watched, QEvent* event) {
    // Children added to the engine widget or to its direct children get the filter too, so widgets
    // the engine creates later are covered.
    if (impl_->web && event->type() == QEvent::ChildAdded &&
        (watched == impl_->web || watched->parent() == impl_->web)) {
        impl_->watchChild(static_cast<QChildEvent*>(event)->child());
    } else if (event->type() == QEvent::MouseButtonPress && watched != impl_->web &&
               watched->isWidgetType()) {
        auto* press = static_cast<QMouseEvent*>(event);
        auto* from = static_cast<QWidget*>(watched);
        // The press is re-sent to this widget's mousePressEvent with its position mapped into this
        // widget's coordinates; it is not consumed here, so the engine widget still receives it.
        const QPointF at = from->mapTo(this, press->pos());
        QMouseEvent mine(QEvent::MouseButtonPress, at, press->windowPos(), press->screenPos(),
                         press->button(), press->buttons(), press->modifiers());
        mousePressEvent(&mine);
    }
    return QWidget::eventFilter(watched, event);
}

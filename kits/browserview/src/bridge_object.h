// The native end of the page's bridge, published on the view's web channel:
// the page calls its slots, and hears answers and events through its signals.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace browserview {

// Who handles what the page sends (the view).
class BridgeHandler {
  public:
    virtual ~BridgeHandler() = default;
    virtual void pageAttached() = 0;
    virtual void pageQuery(int pageQueryId, const QString& request) = 0;
    virtual void pageInvoke(const QString& method, const QVariantList& arguments) = 0;
    virtual void pageRegions(const QVariantList& areas) = 0;
    virtual void pageCookie(const QVariantMap& record) = 0;
};

// The name the page's script finds the object under.
inline constexpr char kBridgeObjectId[] = "qcefBridge";

class BridgeObject : public QObject {
    Q_OBJECT

  public:
    BridgeObject(BridgeHandler& handler, QObject* parent) : QObject(parent), handler_(handler) {}

  signals:
    void queryAnswered(int pageQueryId, bool success, const QString& response, int error);
    void eventBroadcast(const QString& name, const QVariantList& arguments);

  public slots:
    // A new document's script is connected.
    void attach() { handler_.pageAttached(); }
    void query(int pageQueryId, const QString& request) {
        handler_.pageQuery(pageQueryId, request);
    }
    void invokeMethod(const QString& method, const QVariantList& arguments) {
        handler_.pageInvoke(method, arguments);
    }
    void reportRegions(const QVariantList& areas) { handler_.pageRegions(areas); }
    // {"name", "value", "path", "expires": milliseconds since 1970 or null}
    void setCookie(const QVariantMap& record) { handler_.pageCookie(record); }

  private:
    BridgeHandler& handler_;
};

}  // namespace browserview

// One request of the page and, once answered, its result.
#pragma once

#include <QMetaType>
#include <QString>
#include <cstdint>

class QCefQuery {
  public:
    QCefQuery() = default;
    QCefQuery(const QString& request, int64_t id, const QString& method = QString())
        : request_(request), method_(method), id_(id) {}

    QString request() const { return request_; }
    int64_t id() const { return id_; }
    // A caller's own tag of the query (the method a reply belongs to).
    QString method() const { return method_; }

    void setResponseResult(bool success, const QString& response, int error = 0) {
        success_ = success;
        response_ = response;
        error_ = error;
    }
    bool result() const { return success_; }
    QString response() const { return response_; }
    int error() const { return error_; }

  private:
    QString request_;
    QString method_;
    int64_t id_ = -1;
    bool success_ = false;
    QString response_;
    int error_ = 0;
};

Q_DECLARE_METATYPE(QCefQuery)

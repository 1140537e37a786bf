// An event broadcast to the page: a name and its arguments.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantList>

class QCefEvent {
  public:
    QCefEvent() = default;
    explicit QCefEvent(const QString& name) : name_(name) {}

    void setEventName(const QString& name) { name_ = name; }
    QString eventName() const { return name_; }

    // The listener on the page receives them as its arguments, in order.
    QVariantList& arguments() { return arguments_; }
    const QVariantList& arguments() const { return arguments_; }
    void setArguments(const QVariantList& arguments) { arguments_ = arguments; }

  private:
    QString name_;
    QVariantList arguments_;
};

Q_DECLARE_METATYPE(QCefEvent)

// A language's text table: "key=text" lines, ";" comments, "\n" for a line break.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace ui {

class StringTable {
  public:
    // Replaces the table with the lines of a UTF-8 file (a BOM and CR LF are accepted).
    void Load(const QByteArray& utf8);
    void Clear() { texts_.clear(); }
    bool IsEmpty() const { return texts_.isEmpty(); }
    bool Contains(const QString& key) const { return texts_.contains(key); }
    QString Get(const QString& key) const { return texts_.value(key); }

  private:
    QHash<QString, QString> texts_;
};

}  // namespace ui

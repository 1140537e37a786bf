// One download the page started: where it goes, and how far it has come.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

class QCefDownloadItem {
  public:
    ~QCefDownloadItem();
    QCefDownloadItem(const QCefDownloadItem&) = delete;
    QCefDownloadItem& operator=(const QCefDownloadItem&) = delete;

    quint32 id() const;
    QString suggestedFileName() const;
    QString fullPath() const;     // empty until started
    int percentComplete() const;  // -1 while the size is unknown
    qint64 totalBytes() const;    // -1 while unknown
    qint64 receivedBytes() const;
    bool isCanceled() const;  // cancelled, or broken off by a failure: it will never complete
    bool isComplete() const;

    // Lets a newly announced download run. An empty path takes the suggested
    // name in the default download folder; with useDefaultDialog the user picks
    // the file first (starting from that path) and a dismissed dialog cancels.
    // Only the first start or cancel counts; a download the announcement hook
    // leaves unstarted is cancelled.
    void start(const QString& path, bool useDefaultDialog = true);
    void cancel();

    struct Impl;
    explicit QCefDownloadItem(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

#pragma once
// Saves what the page hands to a download into the user's download folder, under a safe name
// that never replaces an existing file, and tells the user in the window title where it went.
#include <QObject>
#include <QSet>
#include <QString>

class QWebEngineDownloadRequest;

namespace moravel {

class WindowTitle;

class DownloadSaver : public QObject {
  Q_OBJECT
 public:
  // `title` shows the notices.
  DownloadSaver(WindowTitle* title, QObject* parent);

  void save(QWebEngineDownloadRequest* download);

 private:
  void notify(const QString& text);
  void finish(QWebEngineDownloadRequest* download, const QString& path);

  WindowTitle* title_;
  QSet<QString> pending_;  // paths promised to downloads still running
};

}  // namespace moravel

#pragma once
// Saves what the page hands to a download into the user's download folder, under a safe name
// that never replaces an existing file, and tells the user in the window title where it went.
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

class QWebEngineDownloadRequest;
class QWidget;

namespace moravel {

class DownloadSaver : public QObject {
  Q_OBJECT
 public:
  // `window` shows the notices in its title; `title` is the title it returns to.
  DownloadSaver(QWidget* window, QString title, QObject* parent);

  void save(QWebEngineDownloadRequest* download);

 private:
  void notify(const QString& text);
  void finish(QWebEngineDownloadRequest* download, const QString& path);

  QWidget* window_;
  QString title_;
  QSet<QString> pending_;  // paths promised to downloads still running
  QTimer restore_;
};

}  // namespace moravel

#include "shell/download_saver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWebEngineDownloadRequest>

#include "core/download_name.h"
#include "shell/window_title.h"

namespace moravel {

namespace {

// The engine writes a download under this suffix until it completes.
QString partialPath(const QString& path) {
  return path + QStringLiteral(".download");
}

}  // namespace

DownloadSaver::DownloadSaver(WindowTitle* title, QObject* parent)
    : QObject(parent), title_(title) {}

void DownloadSaver::save(QWebEngineDownloadRequest* download) {
  const QString name =
      QString::fromStdString(safeDownloadName(download->suggestedFileName().toStdString()));
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir().mkpath(folder)) {
    download->cancel();
    notify(tr("Could not save \u201c%1\u201d: no download folder").arg(name));
    return;
  }
  const QDir dir(folder);
  // A dangling link counts as taken too: writing through it would land somewhere else. The
  // partial file's name must be free as well, as a failed download removes it.
  const auto exists = [](const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
  };
  const auto taken = [this, &dir, &exists](const std::string& candidate) {
    const QString path = dir.filePath(QString::fromStdString(candidate));
    return pending_.contains(path) || exists(path) || exists(partialPath(path));
  };
  const std::optional<std::string> chosen = firstFreeName(name.toStdString(), taken);
  if (!chosen) {
    download->cancel();
    notify(tr("Could not save \u201c%1\u201d: too many files of that name").arg(name));
    return;
  }
  const QString fileName = QString::fromStdString(*chosen);
  const QString path = dir.filePath(fileName);
  pending_.insert(path);
  download->setDownloadDirectory(dir.absolutePath());
  download->setDownloadFileName(fileName);
  connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
          [this, download, path] { finish(download, path); });
  download->accept();
}

void DownloadSaver::finish(QWebEngineDownloadRequest* download, const QString& path) {
  if (!download->isFinished()) return;
  pending_.remove(path);
  const QFileInfo info(path);
  if (download->state() == QWebEngineDownloadRequest::DownloadCompleted) {
    notify(tr("Saved \u201c%1\u201d in %2")
               .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath())));
  } else {
    // A full disk or a cancel leaves a partial file the user never asked for.
    QFile::remove(partialPath(path));
    QFile::remove(path);
    notify(tr("Could not save \u201c%1\u201d: %2")
               .arg(info.fileName(), download->interruptReasonString()));
  }
}

void DownloadSaver::notify(const QString& text) {
  title_->showNotice(text);
}

}  // namespace moravel

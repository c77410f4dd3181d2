#include "shell/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace moravel {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShownReply[] = "shown\n";
// The owner may still be starting (lock taken, socket not yet listening): keep trying a while.
constexpr int kHandOverMs = 10000;
constexpr int kRetryMs = 100;

}  // namespace

QString instanceSocketName(const QString& profileFolder) {
  const QByteArray hash =
      QCryptographicHash::hash(profileFolder.toUtf8(), QCryptographicHash::Sha256).toHex();
  // The runtime folder is the user's own (mode 0700), so no other user can take the name.
  return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + "/moravel-" +
         QString::fromLatin1(hash.left(24));
}

SingleInstance::SingleInstance(const QString& profileFolder, QObject* parent)
    : QObject(parent),
      socketName_(instanceSocketName(profileFolder)),
      lock_(profileFolder + "/moravel.lock") {
  // A lock is stale only when its process is gone, however long the owner runs.
  lock_.setStaleLockTime(0);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::Claim SingleInstance::claim(std::string& error) {
  if (lock_.tryLock(0)) {
    // A socket file left by an owner that crashed would stop listen().
    QLocalServer::removeServer(socketName_);
    if (!server_.listen(socketName_)) {
      error = "cannot listen on " + socketName_.toStdString() + ": " +
              server_.errorString().toStdString();
    }
    return Claim::kOwner;
  }
  if (lock_.error() != QLockFile::LockFailedError) {
    error = "cannot use the lock file in the profile folder";
    return Claim::kFailed;
  }
  if (!askOwnerToShow()) {
    qint64 pid = 0;
    QString host, app;
    lock_.getLockInfo(&pid, &host, &app);
    error = "the profile is open in process " + std::to_string(pid) +
            ", which did not answer; its window was not brought to the front";
  }
  return Claim::kHandedOver;
}

bool SingleInstance::askOwnerToShow() {
  const QDeadlineTimer deadline(kHandOverMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(socketName_);
    if (socket.waitForConnected(kRetryMs * 5)) {
      socket.write(kShowRequest);
      socket.waitForBytesWritten(1000);
      while (socket.bytesAvailable() < qint64(sizeof kShownReply - 1) &&
             socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      }
      return socket.readAll() == kShownReply;
    }
    QThread::msleep(kRetryMs);
  }
  return false;
}

void SingleInstance::onConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    socket->setReadBufferSize(64);  // one short request line
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) return;
      if (socket->readLine() == kShowRequest) {
        emit showRequested();
        socket->write(kShownReply);
        socket->flush();
      }
      socket->disconnectFromServer();
    });
  }
}

}  // namespace moravel

#pragma once
// One running instance per profile. A lock file in the profile folder says which process owns
// the profile; a local socket named after the folder lets a second start ask that process to
// bring its window to the front instead of opening a window of its own (which would start a new
// identity over the same storage).
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <string>

namespace moravel {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class Claim {
    kOwner,       // this process owns the profile and listens for later starts
    kHandedOver,  // another process owns it and was asked to show its window
    kFailed,      // the lock file cannot be used; `error` says why
  };

  SingleInstance(const QString& profileFolder, QObject* parent);

  Claim claim(std::string& error);

 signals:
  void showRequested();

 private:
  void onConnection();
  bool askOwnerToShow();

  QString socketName_;
  QLockFile lock_;
  QLocalServer server_;
};

// The socket's name for a profile folder: per user, and short enough for a socket path.
QString instanceSocketName(const QString& profileFolder);

}  // namespace moravel

// Test helper: a desktop notification service on the session bus the test started. It owns
// org.freedesktop.Notifications, prints "ready" once it does, then one JSON line per
// notification shown ({"id","app","icon","summary","body","replaces"}) and per withdrawal
// ({"closed": id}).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

// The slots answer the calls of D-Bus clients. Without the class info Qt would derive the
// interface name from the class, and calls to the notification interface would not reach them.
class Listener : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public slots:
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }

  // The reference parameters are further output values, so the reply carries four strings.
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
    vendor = QStringLiteral("moravel-tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("moravel-test-notifications");
  }

  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList&, const QVariantMap&, int) {
    // A replacement keeps its id. Calls with replaces 0, 1 and 0 give the ids 1, 1 and 2; zero
    // stands for a new notification.
    const uint id = replaces != 0 ? replaces : ++lastId_;
    print(QJsonObject{{"id", static_cast<int>(id)},
                      {"app", app},
                      {"icon", icon},
                      {"summary", summary},
                      {"body", body},
                      {"replaces", static_cast<int>(replaces)}});
    return id;
  }

  void CloseNotification(uint id) { print(QJsonObject{{"closed", static_cast<int>(id)}}); }

 private:
  // Compact form keeps each object on one line. The flush sends it at once, since output into a
  // pipe would otherwise wait in a buffer.
  static void print(const QJsonObject& line) {
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
  }

  uint lastId_ = 0;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QDBusConnection bus = QDBusConnection::sessionBus();
  Listener listener;
  // The object comes first, so a client that sees the name can already call it. The ready line
  // follows only when both steps worked.
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &listener,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "cannot own the notification service: %s\n",
                 qPrintable(bus.lastError().message()));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return QCoreApplication::exec();
}

#include "notification_listener.moc"

#pragma once
// Shows the page's web notifications through the desktop's notification service: the
// freedesktop service on the session bus on Linux, the tray's balloon elsewhere. A click on a
// notification brings the window forward.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEngineNotification>
#include <map>
#include <memory>

class QSystemTrayIcon;
class QWidget;

namespace moravel {

class NotificationPresenter : public QObject {
  Q_OBJECT
 public:
  NotificationPresenter(QWidget* window, QString appName, QString iconName, QObject* parent);

  void present(std::unique_ptr<QWebEngineNotification> notification);

 private slots:
  void onActionInvoked(uint id, const QString& action);
  void onNotificationClosed(uint id, uint reason);

 private:
  void show(std::unique_ptr<QWebEngineNotification> notification);
  void withdraw(QWebEngineNotification* notification);
  void bringWindowForward();

  QPointer<QWidget> window_;
  QString appName_;
  QString iconName_;
  bool bodyMarkup_ = false;  // the service reads the body as markup: page text is escaped
  // Shown notifications by the service's id; a page's tag replaces the one shown before.
  std::map<uint, std::unique_ptr<QWebEngineNotification>> shown_;
  QSystemTrayIcon* tray_ = nullptr;
};

}  // namespace moravel

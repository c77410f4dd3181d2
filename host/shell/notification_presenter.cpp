/*
 * Turns web notifications into desktop ones and feeds clicks and closings back to the page.
 * present hooks the page's own close and passes on to show, which exists once for the session bus
 * and once for the tray. Both store the notification in shown_, which owns it until it is closed,
 * replaced or withdrawn. On the bus the service's id is the key by which later signals find their
 * entry; the tray version keeps a single entry.
 */
#include "shell/notification_presenter.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#if defined(MORAVEL_HAVE_DBUS)
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#endif

namespace moravel {
namespace {

#if defined(MORAVEL_HAVE_DBUS)
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage serviceCall(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}
#endif

}  // namespace

NotificationPresenter::NotificationPresenter(QWidget* window, QString appName, QString iconName,
                                             QObject* parent)
    : QObject(parent),
      window_(window),
      appName_(std::move(appName)),
      iconName_(std::move(iconName)) {
#if defined(MORAVEL_HAVE_DBUS)
  QDBusConnection bus = QDBusConnection::sessionBus();
  // These signals can concern other programs' notifications too, so the slots ignore ids that
  // shown_ does not hold.
  bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
              SLOT(onActionInvoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
              SLOT(onNotificationClosed(uint, uint)));
  // The constructor does not wait for the answer; bodyMarkup_ stays false until it comes, and
  // after an error.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(serviceCall("GetCapabilities")), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<QStringList> reply = *w;
    bodyMarkup_ = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
    w->deleteLater();
  });
#endif
}

void NotificationPresenter::present(std::unique_ptr<QWebEngineNotification> notification) {
  if (!notification) return;
  // A page closing its notification takes it off the desktop too.
  connect(notification.get(), &QWebEngineNotification::closed, this,
          [this, raw = notification.get()] { withdraw(raw); });
  // Comes last because the move leaves `notification` null. withdraw only compares the raw pointer
  // until it finds the entry that owns it.
  show(std::move(notification));
}

#if defined(MORAVEL_HAVE_DBUS)

void NotificationPresenter::show(std::unique_ptr<QWebEngineNotification> notification) {
  // 0 asks the service for a new notification; the id of a shown one with the same tag and origin
  // updates that one in place.
  uint replaces = 0;
  for (const auto& [id, shown] : shown_) {
    if (shown->matches(notification.get())) replaces = id;
  }
  const QString body =
      bodyMarkup_ ? notification->message().toHtmlEscaped() : notification->message();
  QDBusMessage call = serviceCall(QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), iconName_);
  // The order and types are those of the Notify signature. `default` is the action key
  // onActionInvoked waits for, and -1 leaves the display time to the service.
  call << appName_ << replaces << iconName_ << notification->title() << body
       << QStringList{QStringLiteral("default"), tr("Show")} << hints << int{-1};
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  auto* raw = notification.release();
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, raw, replaces](QDBusPendingCallWatcher* w) {
            // Takes ownership back before any return, so an error reply frees the notification as
            // well.
            std::unique_ptr<QWebEngineNotification> owned(raw);
            const QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            // No service on the bus: the notification is dropped, the page goes on.
            if (reply.isError()) return;
            // If 7 was to be replaced and the service answers 9, entry 7 is dropped here; if it
            // answers 7, the assignment below overwrites it.
            if (replaces != 0 && replaces != reply.value()) shown_.erase(replaces);
            owned->show();
            shown_[reply.value()] = std::move(owned);
          });
}

void NotificationPresenter::withdraw(QWebEngineNotification* notification) {
  for (auto it = shown_.begin(); it != shown_.end(); ++it) {
    if (it->second.get() != notification) continue;
    QDBusMessage call = serviceCall(QStringLiteral("CloseNotification"));
    call << it->first;
    QDBusConnection::sessionBus().asyncCall(call);
    // The engine's own object outlives this call; it goes on the next turn of the loop.
    it->second.release()->deleteLater();
    // The entry is already empty, so this frees nothing. A NotificationClosed for the id then
    // finds no entry, and close() is not called.
    shown_.erase(it);
    return;
  }
}

#else

void NotificationPresenter::show(std::unique_ptr<QWebEngineNotification> notification) {
  if (!tray_) {
    tray_ = new QSystemTrayIcon(QApplication::windowIcon(), this);
    connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
      for (const auto& entry : shown_) entry.second->click();
      bringWindowForward();
    });
  }
  tray_->show();
  tray_->showMessage(notification->title(), notification->message());
  notification->show();
  // The balloon shows one message at a time: only the latest stays clickable.
  shown_.clear();
  // The tray gives no ids, so a fixed key serves the one entry.
  shown_[1] = std::move(notification);
}

void NotificationPresenter::withdraw(QWebEngineNotification* notification) {
  if (!shown_.empty() && shown_.begin()->second.get() == notification) {
    shown_.begin()->second.release()->deleteLater();
    shown_.clear();
  }
}

#endif

void NotificationPresenter::onActionInvoked(uint id, const QString& action) {
  const auto it = shown_.find(id);
  if (it == shown_.end() || action != QLatin1String("default")) return;
  it->second->click();
  bringWindowForward();
}

void NotificationPresenter::onNotificationClosed(uint id, uint) {
  const auto it = shown_.find(id);
  if (it == shown_.end()) return;
  // Taken out of the map first: should close() lead to `closed`, withdraw finds no entry, and the
  // object is freed once, on return.
  std::unique_ptr<QWebEngineNotification> closed = std::move(it->second);
  shown_.erase(it);
  closed->close();
}

void NotificationPresenter::bringWindowForward() {
  if (!window_) return;
  // A minimised window must be restored before raising and activating it can show anything.
  window_->showNormal();
  window_->raise();
  window_->activateWindow();
}

}  // namespace moravel

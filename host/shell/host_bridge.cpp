/*
 * Carries page calls to the command dispatcher and gives the commands their access to the window
 * and the desktop. invoke parses the arguments, works out whether the page is the host's own,
 * passes this to dispatchCall with the permissions, identity and environment, and packs the
 * outcome as JSON text. Window and page are held weakly, so a call that comes after one of them is
 * gone meets null, not a dangling pointer.
 */
#include "shell/host_bridge.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>
#include <QWebEnginePage>

#include "shell/scheme_handler.h"

namespace moravel {

WindowState WindowEnvironment::windowState() const {
  if (!window_) return {};
  const QWidget& w = *window_;
  return WindowState{
      .innerWidth = w.width(),
      .innerHeight = w.height(),
      .outerWidth = w.frameGeometry().width(),
      .outerHeight = w.frameGeometry().height(),
      .scaleFactor = w.devicePixelRatioF(),
      .title = w.windowTitle().toStdString(),
      .visible = w.isVisible(),
      .minimized = w.isMinimized(),
      .maximized = w.isMaximized(),
      .focused = w.isActiveWindow(),
  };
}

bool WindowEnvironment::openUrl(const std::string& url) {
  const QUrl target(QString::fromStdString(url));
  // QUrl lower-cases the scheme, so `HTTPS:` matches below; text without a scheme yields an empty
  // one and is refused.
  const QString scheme = target.scheme();
  // The schemes a link may hand to the user's default application; nothing local.
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel") return false;
  return QDesktopServices::openUrl(target);
}

bool WindowEnvironment::openPath(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

bool WindowEnvironment::revealItemInDir(const std::string& path) {
  const QFileInfo item(QString::fromStdString(path));
  return QDesktopServices::openUrl(QUrl::fromLocalFile(item.absolutePath()));
}

void WindowEnvironment::requestAttention() {
  if (window_) QApplication::alert(window_);
}

// Permissions and identity are kept by reference and must outlive the bridge.
HostBridge::HostBridge(std::string windowLabel, const PermissionTable& permissions,
                       const Identity& identity, QWebEnginePage* page, QWidget* window,
                       QObject* parent)
    : QObject(parent),
      windowLabel_(std::move(windowLabel)),
      permissions_(permissions),
      identity_(identity),
      page_(page),
      environment_(window) {}

QString HostBridge::invoke(const QString& command, const QString& argsJson) {
  nlohmann::json reply;
  nlohmann::json args = nlohmann::json::parse(argsJson.toStdString(), nullptr, false);
  // Parsing with exceptions off marks malformed text as discarded; the command then runs with no
  // arguments.
  if (args.is_discarded()) args = nlohmann::json::object();

  // The origin comes from the page as the engine knows it, never from the call.
  const QUrl pageUrl = page_ ? page_->url() : QUrl();
  const CallSite site{windowLabel_, pageUrl.scheme() == QLatin1String(kSchemeName) &&
                                        pageUrl.host() == QLatin1String(kLocalHost)};
  const CallReply result =
      dispatchCall(command.toStdString(), args, site, permissions_, identity_, environment_);
  if (result.ok) {
    reply = {{"ok", true}, {"value", result.value}};
  } else {
    reply = {{"ok", false}, {"error", result.error}};
  }
  // Invalid UTF-8 in a reply becomes U+FFFD; the default handler would throw here.
  return QString::fromStdString(
      reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace moravel

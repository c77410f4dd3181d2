/*
 * Gathers what the shell needs into one record: settings, served web files, permissions, window
 * icon and page scripts. The chosen server and STUN addresses go both into the settings and over
 * the tokens in the web files, so the two agree. A missing resource ends the build with nullopt
 * and a reason in `error`.
 */
#include "app/app_context.h"

#include <QFile>

namespace moravel {
namespace {

std::optional<std::string> readResource(const char* path, std::string& error) {
  QFile file(QString::fromLatin1(path));
  if (!file.open(QIODevice::ReadOnly)) {
    error = std::string("missing resource ") + path;
    return std::nullopt;
  }
  return file.readAll().toStdString();
}

}  // namespace

std::optional<AppContext> buildAppContext(const ChosenServers& servers, std::string& error) {
  AppContext context;
  BuildSettings settings = buildSettings();
  settings.serverUrl = servers.server;
  settings.stunUrl = servers.stun;
  context.config = makeConfig(settings);
  context.files = servedWithSettings(
      embeddedWebFiles(), {{kServerUrlToken, servers.server}, {kStunUrlToken, servers.stun}});
  context.permissions = defaultPermissionTable();

  const QImage icon(QStringLiteral(":/moravel/icons/32x32.png"));
  if (icon.isNull()) {
    error = "cannot load the window icon";
    return std::nullopt;
  }
  // The default scaling ignores the aspect ratio, so an icon of another shape still comes out
  // exactly 32x32.
  context.windowIcon = icon.convertToFormat(QImage::Format_RGBA8888).scaled(32, 32);

  const auto channel = readResource(":/qtwebchannel/qwebchannel.js", error);
  const auto hostApi = readResource(":/moravel/page/host_api.js", error);
  const auto opener = readResource(":/moravel/page/opener.js", error);
  // All three reads have run by now, so with several missing, `error` names the last one.
  if (!channel || !hostApi || !opener) return std::nullopt;
  context.scripts.hostApi = *channel + "\n" + *hostApi;
  context.scripts.opener = *opener;
  return context;
}

}  // namespace moravel

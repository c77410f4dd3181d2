#include "shell/shell.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QStandardPaths>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <cstdio>

#include "core/writable_folder.h"
#include "shell/download_saver.h"
#include "shell/engine_flags.h"
#include "shell/host_bridge.h"
#include "shell/notification_presenter.h"
#include "shell/quit_on_signal.h"
#include "shell/scheme_handler.h"
#include "shell/single_instance.h"
#include "shell/startup_failure.h"
#include "shell/window_title.h"

namespace moravel {
namespace {

QString qs(const std::string& text) {
  return QString::fromStdString(text);
}

QUrl startUrl(const WindowConfig& window) {
  return QUrl(QStringLiteral("%1://%2/%3").arg(kSchemeName, kLocalHost, qs(window.startPage)));
}

// Both scripts run in every page before its own scripts; the opener builds on the host API.
// Kept on the page rather than the profile: profile scripts are not given again to the renderer
// that replaces a crashed one.
void addPageScripts(QWebEnginePage& page, const PageScripts& scripts) {
  int order = 0;
  for (const std::string* source : {&scripts.hostApi, &scripts.opener}) {
    QWebEngineScript script;
    script.setName(QStringLiteral("moravel-host-%1").arg(order++));
    script.setSourceCode(qs(*source));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page.scripts().insert(script);
  }
}

struct ProfileFolders {
  QString storage;  // local storage: the identity and contacts
  QString cache;
};

ProfileFolders profileFolders(const AppContext& context, const ShellOptions& options) {
  const QString folder =
      qs(context.config.identity.identifier) + "/profiles/" + qs(options.profile);
  return {QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/" + folder,
          QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/" + folder};
}

// Why the engine could not keep its data, in words for the user; empty when it can.
std::string unusableFolders(const ProfileFolders& folders) {
  if (auto error = folderWriteError(folders.storage.toStdString())) {
    return "the profile folder " + folders.storage.toStdString() + " cannot be written (" + *error +
           "); without it the identity and contacts would be lost";
  }
  if (auto error = folderWriteError(folders.cache.toStdString())) {
    return "the cache folder " + folders.cache.toStdString() + " cannot be written (" + *error +
           "); free some space or make it writable";
  }
  return {};
}

void configureProfile(QWebEngineProfile& profile, const ProfileFolders& folders) {
  profile.setPersistentStoragePath(folders.storage);
  profile.setCachePath(folders.cache);

  QWebEngineSettings* settings = profile.settings();
  settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
  // Clipboard access is granted per page, to the host's own origin only (configurePage).
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
}

bool isLocalOrigin(const QUrl& url) {
  return url.scheme() == QLatin1String(kSchemeName) && url.host() == QLatin1String(kLocalHost);
}

// Notifications are the one web permission granted, and only to the host's own pages; every
// other request is refused.
bool grantsFeature(const QUrl& origin, QWebEnginePage::Feature feature) {
  return feature == QWebEnginePage::Notifications && isLocalOrigin(origin);
}

void configurePage(QWebEnginePage& page, const QUrl& start) {
  QObject::connect(&page, &QWebEnginePage::featurePermissionRequested,
                   [&page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     page.setFeaturePermission(origin, feature,
                                               grantsFeature(origin, feature)
                                                   ? QWebEnginePage::PermissionGrantedByUser
                                                   : QWebEnginePage::PermissionDeniedByUser);
                   });
  // The copy button writes the user identifier; no other origin may touch the clipboard.
  QObject::connect(&page, &QWebEnginePage::urlChanged, [&page](const QUrl& url) {
    page.settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard,
                                  isLocalOrigin(url));
  });
  // A crashed or killed renderer would leave a blank window; start the page again.
  QObject::connect(&page, &QWebEnginePage::renderProcessTerminated,
                   [&page, start](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     if (status == QWebEnginePage::NormalTerminationStatus) return;
                     QTimer::singleShot(0, &page, [&page, start] { page.load(start); });
                   });
}

// Asked by a second start of the same profile: the window comes back from the task bar and to
// the front.
void bringToFront(QWidget& window) {
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
}

void warn(const std::string& text) {
  std::fprintf(stderr, "moravel: %s\n", text.c_str());
}

}  // namespace

ShellResult runShell(int argc, char** argv, AppContext context, const ShellOptions& options) {
  const Config& config = context.config;
  registerLocalScheme();
  applyEngineFlags();
  QCoreApplication::setApplicationName(qs(config.identity.packageName));
  QCoreApplication::setApplicationVersion(qs(config.identity.version));
  QApplication app(argc, argv);
  const QIcon icon(QPixmap::fromImage(context.windowIcon));
  QApplication::setWindowIcon(icon);
  quitOnTerminationSignals(&app);

  const ProfileFolders folders = profileFolders(context, options);
  if (const std::string problem = unusableFolders(folders); !problem.empty()) {
    showStartupFailure(qs(config.window.title), qs("Moravel cannot start: " + problem + "."));
    return {false, problem};
  }

  // A second start of an open profile shows the running window and ends here.
  SingleInstance instance(folders.storage, nullptr);
  std::string instanceProblem;
  switch (instance.claim(instanceProblem)) {
    case SingleInstance::Claim::kHandedOver:
      if (!instanceProblem.empty()) warn(instanceProblem);
      return {true, {}};
    case SingleInstance::Claim::kFailed:
      return {false, "profile " + options.profile + ": " + instanceProblem};
    case SingleInstance::Claim::kOwner:
      if (!instanceProblem.empty()) warn(instanceProblem + "; a second start will not find it");
      break;
  }

  int status = 0;
  {
    QWebEngineProfile profile(QStringLiteral("moravel-") + qs(options.profile));
    configureProfile(profile, folders);
    auto* handler = new SchemeHandler(context.files, config.contentPolicy, &profile);
    profile.installUrlSchemeHandler(kSchemeName, handler);

    // Declared after the profile, so the view and its page go first on the way out.
    QWebEngineView window;
    auto* page = new QWebEnginePage(&profile, &window);
    const QUrl start = startUrl(config.window);
    configurePage(*page, start);
    addPageScripts(*page, context.scripts);

    auto* channel = new QWebChannel(page);
    auto* bridge = new HostBridge(config.window.label, context.permissions, config.identity, page,
                                  &window, channel);
    channel->registerObject(QStringLiteral("moravelBridge"), bridge);
    page->setWebChannel(channel);

    // The page's title (with its unread count) is the window's, notices appended for a while.
    auto* title = new WindowTitle(&window, qs(config.window.title), qs(options.profile), &window);
    QObject::connect(page, &QWebEnginePage::titleChanged, title, &WindowTitle::setPageTitle);

    // The page's "Download" button: the file goes to the user's download folder.
    auto* saver = new DownloadSaver(title, &window);
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, saver, &DownloadSaver::save);

    auto* presenter = new NotificationPresenter(&window, qs(config.identity.productName),
                                                qs(config.identity.identifier), &window);
    profile.setNotificationPresenter(
        [presenter](std::unique_ptr<QWebEngineNotification> notification) {
          presenter->present(std::move(notification));
        });

    window.setPage(page);
    window.setObjectName(qs(config.window.label));
    window.setWindowIcon(icon);
    window.setMinimumSize(config.window.minWidth, config.window.minHeight);
    window.resize(config.window.width, config.window.height);
    QObject::connect(&instance, &SingleInstance::showRequested, &window,
                     [&window] { bringToFront(window); });
    window.load(start);
    window.show();
    status = QApplication::exec();
  }
  if (status != 0)
    return {false, "running the application failed: the event loop ended with status " +
                       std::to_string(status)};
  return {true, {}};
}

}  // namespace moravel

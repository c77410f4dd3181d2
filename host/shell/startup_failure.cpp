#include "shell/startup_failure.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace moravel {

void showStartupFailure(const QString& title, const QString& text) {
  // Headless platforms have no one to read a box, and it would wait for ever.
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  QMessageBox::critical(nullptr, title, text);
}

}  // namespace moravel

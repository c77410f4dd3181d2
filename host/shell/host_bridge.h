#pragma once
// The native end of the page channel: every page call comes through `invoke`.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/dispatcher.h"

class QWebEnginePage;

namespace moravel {

// Reaches the real window and the operating system for the commands.
class WindowEnvironment : public HostEnvironment {
 public:
  explicit WindowEnvironment(QWidget* window) : window_(window) {}
  WindowState windowState() const override;
  bool openUrl(const std::string& url) override;
  bool openPath(const std::string& path) override;
  bool revealItemInDir(const std::string& path) override;
  void requestAttention() override;

 private:
  QPointer<QWidget> window_;
};

class HostBridge : public QObject {
  Q_OBJECT

 public:
  HostBridge(std::string windowLabel, const PermissionTable& permissions, const Identity& identity,
             QWebEnginePage* page, QWidget* window, QObject* parent);

  // Replies with the JSON text {"ok":true,"value":...} or {"ok":false,"error":"..."}.
  Q_INVOKABLE QString invoke(const QString& command, const QString& argsJson);

 private:
  std::string windowLabel_;
  const PermissionTable& permissions_;
  const Identity& identity_;
  QPointer<QWebEnginePage> page_;
  WindowEnvironment environment_;
};

}  // namespace moravel

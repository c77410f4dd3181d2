#pragma once
// The window's title: the page's own title (which carries its unread count), followed for a
// while by a notice such as where a download went.
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

namespace moravel {

class WindowTitle : public QObject {
  Q_OBJECT
 public:
  // `fallback` stands in while the page has no title of its own.
  WindowTitle(QWidget* window, QString fallback, QObject* parent);

  void setPageTitle(const QString& title);
  void showNotice(const QString& text);

 private:
  void apply();

  QWidget* window_;
  QString fallback_;
  QString pageTitle_;
  QString notice_;
  QTimer noticeTimer_;
};

}  // namespace moravel

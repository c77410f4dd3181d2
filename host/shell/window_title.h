#pragma once
// The window's title: the page's own title (which carries its unread count), the profile's name
// when it is not the default one, and for a while a notice such as where a download went.
#include <QObject>
#include <QString>
#include <QTimer>

class QWidget;

namespace moravel {

class WindowTitle : public QObject {
  Q_OBJECT
 public:
  // `fallback` stands in while the page has no title of its own.
  WindowTitle(QWidget* window, QString fallback, const QString& profile, QObject* parent);

  void setPageTitle(const QString& title);
  void showNotice(const QString& text);

 private:
  void apply();

  QWidget* window_;
  QString fallback_;
  QString profileSuffix_;
  QString pageTitle_;
  QString notice_;
  QTimer noticeTimer_;
};

}  // namespace moravel

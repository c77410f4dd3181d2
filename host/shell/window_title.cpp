#include "shell/window_title.h"

#include <QWidget>

namespace moravel {
namespace {

// Long enough to read a path, short enough not to hide the product name for good.
constexpr int kNoticeMs = 15000;

// Two windows of different profiles side by side must be told apart; the default stays plain.
QString profileSuffix(const QString& profile) {
  return profile == QLatin1String("default") ? QString() : QStringLiteral(" \u2014 ") + profile;
}

}  // namespace

WindowTitle::WindowTitle(QWidget* window, QString fallback, const QString& profile, QObject* parent)
    : QObject(parent),
      window_(window),
      fallback_(std::move(fallback)),
      profileSuffix_(profileSuffix(profile)) {
  noticeTimer_.setSingleShot(true);
  noticeTimer_.setInterval(kNoticeMs);
  connect(&noticeTimer_, &QTimer::timeout, this, [this] {
    notice_.clear();
    apply();
  });
  apply();
}

void WindowTitle::setPageTitle(const QString& title) {
  pageTitle_ = title.trimmed();
  apply();
}

void WindowTitle::showNotice(const QString& text) {
  notice_ = text;
  noticeTimer_.start();
  apply();
}

void WindowTitle::apply() {
  const QString base = (pageTitle_.isEmpty() ? fallback_ : pageTitle_) + profileSuffix_;
  window_->setWindowTitle(notice_.isEmpty() ? base : base + QStringLiteral(" \u2014 ") + notice_);
}

}  // namespace moravel

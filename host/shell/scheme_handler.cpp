#include "shell/scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "core/web_answer.h"

namespace moravel {

void registerLocalScheme() {
  QWebEngineUrlScheme scheme(kSchemeName);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure: the page is a secure context (WebRTC, clipboard). Not a "local" scheme: the engine
  // would then refuse the page's own reload as access to a local resource.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

SchemeHandler::SchemeHandler(const ServedFiles& files, std::string configuredPolicy,
                             QObject* parent)
    : QWebEngineUrlSchemeHandler(parent),
      files_(files),
      configuredPolicy_(std::move(configuredPolicy)) {}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kLocalHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  auto answer =
      answerRequest(files_, std::string_view(path.constData(), path.size()), configuredPolicy_);
  if (const auto* error = std::get_if<WebAnswerError>(&answer)) {
    job->fail(*error == WebAnswerError::kNotFound ? QWebEngineUrlRequestJob::UrlNotFound
                                                  : QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto& found = std::get<WebAnswer>(answer);
  // Owned by the job, so a job destroyed mid-reply takes its buffer with it.
  auto* body = new QBuffer(job);
  body->setData(QByteArray(found.body.data(), static_cast<qsizetype>(found.body.size())));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(found.mediaType), body);
}

}  // namespace moravel

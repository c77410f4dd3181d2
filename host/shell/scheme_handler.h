#pragma once
// Serves the embedded web files on the host's own secure scheme; no network port is opened.
#include <QWebEngineUrlSchemeHandler>
#include <string>

#include "core/served_files.h"

namespace moravel {

inline constexpr char kSchemeName[] = "moravel";
inline constexpr char kLocalHost[] = "app";

// Must run before the application object exists.
void registerLocalScheme();

class SchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  SchemeHandler(const ServedFiles& files, std::string configuredPolicy, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const ServedFiles& files_;  // owned by the application context, which outlives the handler
  std::string configuredPolicy_;
};

}  // namespace moravel

/*
 * Builds the answer to a request from the resolved file, its plain text and, for HTML, a content
 * policy. The text comes from the filled scripts if the key is there, otherwise from decompressing
 * the stored stream. Page digests join those of the served scripts before the policy is completed
 * and inserted. Failures come back as WebAnswerError values.
 */
#include "core/web_answer.h"

#include <array>
#include <utility>
#include <vector>

#include "core/brotli_inflate.h"
#include "core/content_policy.h"
#include "core/request_path.h"

namespace moravel {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a shorter text the subtraction would wrap around and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Compares case-sensitively and with the dot included, so "/a.json" does not match ".js".
std::string_view mediaTypeFor(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {".html", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (endsWith(key, extension)) return type;
  }
  return "application/octet-stream";
}

std::variant<WebAnswer, WebAnswerError> answerRequest(const ServedFiles& files,
                                                      std::string_view path,
                                                      std::string_view configuredPolicy) {
  const EmbeddedFile* file = resolveRequestPath(files.table, path);
  if (file == nullptr) return WebAnswerError::kNotFound;
  std::optional<std::string> plain;
  // Filled text takes precedence because the stored stream still holds the tokens and would not
  // fit the digest computed for the filled script.
  if (const auto filled = files.filled.find(file->key); filled != files.filled.end()) {
    plain = filled->second;
  } else {
    plain = brotliInflate(file->stored, file->plainSize);
    if (!plain || plain->size() != file->plainSize) return WebAnswerError::kCorruptEntry;
  }

  // The type follows the resolved key, not the requested path: "/" resolves to "/index.html" and
  // is answered as text/html.
  WebAnswer answer{std::string(file->key), std::string(mediaTypeFor(file->key)), std::move(*plain),
                   std::nullopt};
  if (endsWith(file->key, ".html")) {
    // Every page admits the served scripts, and its own inline scripts by their digests.
    std::vector<std::string_view> digests(files.scriptDigests.begin(), files.scriptDigests.end());
    digests.insert(digests.end(), file->inlineScriptDigests.begin(),
                   file->inlineScriptDigests.end());
    auto page = completeHtmlPolicy(std::move(answer.body), configuredPolicy, digests);
    // The body was moved out for completing the policy, so it has to be set again here.
    answer.body = insertPolicyElement(page.html, page.policy);
    answer.policy = std::move(page.policy);
  }
  return answer;
}

std::variant<WebAnswer, WebAnswerError> answerRequest(const EmbeddedTable& table,
                                                      std::string_view path,
                                                      std::string_view configuredPolicy) {
  // The temporary lasts until the call returns, and the answer owns its strings.
  return answerRequest(servedAsBuilt(table), path, configuredPolicy);
}

}  // namespace moravel

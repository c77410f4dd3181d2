#pragma once
// What the host answers for one request to its own origin.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/embedded_table.h"
#include "core/served_files.h"

namespace moravel {

struct WebAnswer {
  std::string resolvedKey;
  std::string mediaType;
  std::string body;                   // plain bytes (an HTML page carries its policy element)
  std::optional<std::string> policy;  // HTML answers only
};

enum class WebAnswerError { kNotFound, kCorruptEntry };

std::string_view mediaTypeFor(std::string_view key);

// Resolves `path`, takes the entry as served (decompressed, or with its settings filled in),
// and for HTML completes the configured policy and puts it first into the page's head.
std::variant<WebAnswer, WebAnswerError> answerRequest(const ServedFiles& files,
                                                      std::string_view path,
                                                      std::string_view configuredPolicy);
// The same for the table as built.
std::variant<WebAnswer, WebAnswerError> answerRequest(const EmbeddedTable& table,
                                                      std::string_view path,
                                                      std::string_view configuredPolicy);

}  // namespace moravel

#pragma once

#include <boost/asio/ssl/context.hpp>
#include <optional>
#include <string>

namespace moravel::app {

// The server's TLS context from a PEM certificate chain and key; nullopt, with error saying
// which file failed and why, when either cannot be loaded.
std::optional<boost::asio::ssl::context> loadTlsContext(const std::string& certFile,
                                                        const std::string& keyFile,
                                                        std::string& error);

}  // namespace moravel::app

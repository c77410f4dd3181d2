/*
 * Builds the context step by step and reports the first file that fails through error, using error
 * codes rather than exceptions for the loading.
 */
#include "app/tls_context.h"

namespace moravel::app {

namespace ssl = boost::asio::ssl;

std::optional<ssl::context> loadTlsContext(const std::string& certFile, const std::string& keyFile,
                                           std::string& error) {
  ssl::context tls(ssl::context::tls_server);
  // TLS 1.2 and later only.
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  boost::system::error_code ec;
  tls.use_certificate_chain_file(certFile, ec);
  if (ec) {
    error = "cannot load certificate " + certFile + ": " + ec.message();
    return std::nullopt;
  }
  // Comes after the certificate because OpenSSL checks a key against the certificate already
  // loaded, so a mismatched pair fails here.
  tls.use_private_key_file(keyFile, ssl::context::pem, ec);
  if (ec) {
    error = "cannot load key " + keyFile + ": " + ec.message();
    return std::nullopt;
  }
  return tls;
}

}  // namespace moravel::app

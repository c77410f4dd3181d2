#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "base/settings.h"
#include "net/connection_limits.h"
#include "net/router.h"

namespace moravel::net {

// Accepts TCP connections and starts an HTTP connection (over TLS when a context is given).
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(boost::asio::io_context& io, const Router& router, const app::Settings& settings,
           boost::asio::ssl::context* tls, ConnectionLimits& limits);

  // Binds and listens; the error says why not.
  boost::system::error_code open(const boost::asio::ip::tcp::endpoint& endpoint);
  std::uint16_t port() const;
  void run() { doAccept(); }
  void stop();

 private:
  void doAccept();
  void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const Router& router_;
  const app::Settings& settings_;
  boost::asio::ssl::context* tls_;
  ConnectionLimits& limits_;
  boost::asio::steady_timer retry_;
};

}  // namespace moravel::net

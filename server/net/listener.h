#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <vector>

#include "base/settings.h"
#include "net/connection_limits.h"
#include "net/loops.h"
#include "net/router.h"

namespace moravel::net {

// Accepts TCP connections on the owner loop and starts an HTTP connection (over TLS when a
// context is given) on each loop in turn; routers holds one router per loop.
class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(Loops& loops, std::vector<Router> routers, const base::Settings& settings,
           boost::asio::ssl::context* tls, ConnectionLimits& limits);

  // Binds and listens; the error says why not.
  boost::system::error_code open(const boost::asio::ip::tcp::endpoint& endpoint);
  std::uint16_t port() const;
  void run() { doAccept(); }
  void stop();

 private:
  void doAccept();
  void onAccept(boost::system::error_code ec);
  void start(std::size_t loop, boost::asio::ip::tcp::socket socket);
  // Continues a connection that another loop handed over, on loop.
  void adopt(std::size_t loop, Handover handover);

  Loops& loops_;
  std::vector<Router> routers_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const base::Settings& settings_;
  boost::asio::ssl::context* tls_;
  ConnectionLimits& limits_;
  boost::asio::steady_timer retry_;
  std::size_t nextLoop_ = 0;
};

}  // namespace moravel::net

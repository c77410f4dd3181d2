#include "net/listener.h"

#include "net/http_connection.h"

namespace moravel::net {

Listener::Listener(boost::asio::io_context& io, const Router& router, const app::Settings& settings,
                   boost::asio::ssl::context* tls, ConnectionLimits& limits)
    : io_(io),
      acceptor_(io),
      router_(router),
      settings_(settings),
      tls_(tls),
      limits_(limits),
      retry_(io) {}

boost::system::error_code Listener::open(const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return ec;
  acceptor_.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec) return ec;
  acceptor_.bind(endpoint, ec);
  if (ec) return ec;
  acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
  return ec;
}

std::uint16_t Listener::port() const {
  return acceptor_.local_endpoint().port();
}

void Listener::stop() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
}

void Listener::doAccept() {
  auto self = shared_from_this();
  acceptor_.async_accept([self](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
    self->onAccept(ec, std::move(s));
  });
}

void Listener::onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
  if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    // Out of descriptors or similar: pause briefly instead of spinning on the error.
    auto self = shared_from_this();
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self](boost::system::error_code error) {
      if (!error) self->doAccept();
    });
    return;
  }
  boost::system::error_code ignored;
  ConnectionSlot slot;
  const auto peer = socket.remote_endpoint(ignored);
  if (ignored || limits_.admit(peer.address(), slot) != ConnectionLimits::Refusal::None) {
    // Over a cap: closed at once, before anything is allocated for it.
    socket.close(ignored);
    doAccept();
    return;
  }
  socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
  if (tls_) {
    std::make_shared<HttpConnection<TlsStream>>(TlsStream(std::move(socket), *tls_), router_,
                                                settings_, std::move(slot))
        ->run();
  } else {
    std::make_shared<HttpConnection<PlainStream>>(PlainStream(std::move(socket)), router_,
                                                  settings_, std::move(slot))
        ->run();
  }
  doAccept();
}

}  // namespace moravel::net

/*
 * Deals incoming TCP connections out to the loops in rotation. Accepting and admission run on the
 * owner loop; an admitted socket is then posted to its serving loop, where its HTTP connection is
 * built and run. Each accept completion starts the next accept until the acceptor closes. A
 * connection handed over by another loop enters as a descriptor through adopt instead, bringing
 * its slot along. The listener must be held by a shared_ptr, because pending handlers keep it
 * alive.
 */
#include "net/listener.h"

#include <unistd.h>

#include <boost/asio/post.hpp>

#include "net/http_connection.h"

namespace moravel::net {

Listener::Listener(Loops& loops, std::vector<Router> routers, const base::Settings& settings,
                   boost::asio::ssl::context* tls, ConnectionLimits& limits)
    : loops_(loops),
      routers_(std::move(routers)),
      acceptor_(loops.owner()),
      settings_(settings),
      tls_(tls),
      limits_(limits),
      retry_(loops.owner()) {
  // The callback holds a bare this: shared_from_this does not work during construction, and an
  // owning pointer stored in routers_ would keep the listener alive forever.
  for (std::size_t i = 0; i < routers_.size(); ++i) {
    routers_[i].placement = {i, routers_.size()};
    routers_[i].handOver = [this](std::size_t loop, Handover handover) {
      adopt(loop, std::move(handover));
    };
  }
}

boost::system::error_code Listener::open(const boost::asio::ip::tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return ec;
  // Has to come before bind, which is where the option takes effect.
  acceptor_.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec) return ec;
  acceptor_.bind(endpoint, ec);
  if (ec) return ec;
  acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
  return ec;
}

// Asks the socket itself, so after opening with port 0 this is the port the system picked. Throws
// when the acceptor is not open.
std::uint16_t Listener::port() const {
  return acceptor_.local_endpoint().port();
}

void Listener::stop() {
  boost::system::error_code ec;
  acceptor_.close(ec);
  retry_.cancel();
}

void Listener::doAccept() {
  // The socket belongs to the loop that will serve it from the start.
  const std::size_t loop = nextLoop_;
  // With three routers the loops go 0, 1, 2, 0; a failed accept uses up its turn too.
  nextLoop_ = (nextLoop_ + 1) % routers_.size();
  auto self = shared_from_this();
  acceptor_.async_accept(loops_.at(loop),
                         [self, loop](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
                           if (!ec) self->start(loop, std::move(s));
                           self->onAccept(ec);
                         });
}

void Listener::onAccept(boost::system::error_code ec) {
  // Returning without a new accept ends the chain and drops its reference to the listener.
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
  doAccept();
}

void Listener::start(std::size_t loop, boost::asio::ip::tcp::socket socket) {
  boost::system::error_code ignored;
  ConnectionSlot slot;
  // Fails when the client has already gone; admit is then not called.
  const auto peer = socket.remote_endpoint(ignored);
  if (ignored || limits_.admit(peer.address(), slot) != ConnectionLimits::Refusal::None) {
    // Over a cap: closed at once, before anything is allocated for it.
    socket.close(ignored);
    return;
  }
  auto self = shared_from_this();
  // This still runs on the owner loop, so the connection is created by a post to the loop whose
  // thread will use it.
  boost::asio::post(loops_.at(loop), [self, loop, socket = std::move(socket),
                                      slot = std::move(slot)]() mutable {
    boost::system::error_code error;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), error);
    const Router& router = self->routers_[loop];
    if (self->tls_) {
      std::make_shared<HttpConnection<TlsStream>>(TlsStream(std::move(socket), *self->tls_),
                                                  router, self->settings_, std::move(slot))
          ->run();
    } else {
      std::make_shared<HttpConnection<PlainStream>>(PlainStream(std::move(socket)), router,
                                                    self->settings_, std::move(slot))
          ->run();
    }
  });
}

void Listener::adopt(std::size_t loop, Handover handover) {
  auto self = shared_from_this();
  boost::asio::post(loops_.at(loop), [self, loop, handover = std::move(handover)]() mutable {
    boost::asio::ip::tcp::socket socket(self->loops_.at(loop));
    boost::system::error_code ec;
    socket.assign(handover.protocol, handover.fd, ec);
    // The socket owns the descriptor only after a successful assign, so on failure it must be
    // closed here.
    if (ec) {
      ::close(handover.fd);
      return;
    }
    std::make_shared<HttpConnection<PlainStream>>(PlainStream(std::move(socket)),
                                                  self->routers_[loop], self->settings_,
                                                  std::move(handover.slot))
        ->resume(std::move(handover));
  });
}

}  // namespace moravel::net

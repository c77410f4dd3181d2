#pragma once

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <optional>
#include <type_traits>

#include "base/settings.h"
#include "engineio/http_types.h"
#include "net/connection_limits.h"
#include "engineio/query.h"
#include "net/handover.h"
#include "net/router.h"
#include "net/unread_timeout.h"
#include "net/ws_connection.h"

namespace moravel::net {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// What a WebSocket keeps of its HTTP connection's stream. A plain one keeps the bare socket:
// the stream's timers, which only HTTP uses, would be the larger part of an idle connection.
template <class Stream>
struct WsStreamOf {
  using Type = Stream;
  static Type take(Stream& stream) { return std::move(stream); }
};
template <>
struct WsStreamOf<PlainStream> {
  using Type = boost::asio::ip::tcp::socket;
  static Type take(PlainStream& stream) { return std::move(stream.socket()); }
};

// One HTTP/1.1 connection: reads requests one at a time and hands them to Engine.IO. While a
// long-polling answer is pending it keeps reading, to notice a client that goes away.
template <class Stream>
class HttpConnection : public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream&& stream, const Router& router, const base::Settings& settings,
                 ConnectionSlot slot)
      : stream_(std::move(stream)), router_(router), settings_(settings), slot_(std::move(slot)) {
    // Held by the socket, so it bounds the WebSocket that takes the socket over as well.
    limitUnreadTime(beast::get_lowest_layer(stream_).socket(), settings_.unreadTimeout);
  }

  void run() {
    auto self = this->shared_from_this();
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
      stream_.async_handshake(boost::asio::ssl::stream_base::server, [self](beast::error_code ec) {
        if (ec) return;
        beast::get_lowest_layer(self->stream_).expires_never();
        self->doRead();
      });
    } else {
      doRead();
    }
  }

  // Carries on with a connection handed over from another loop, its request already read.
  void resume(Handover handover) {
    auto bytes = buffer_.prepare(handover.buffered.size());
    boost::asio::buffer_copy(bytes, boost::asio::buffer(handover.buffered));
    buffer_.commit(handover.buffered.size());
    dispatch(std::move(handover.request), handover.bodyTooLarge);
  }

  // Called by the exchange with the answer to the current request; `delivered` learns whether
  // the client took it in.
  void write(eio::HttpResponse answer, std::function<void(bool)> delivered = nullptr) {
    delivered_ = std::move(delivered);
    response_ = {};
    response_.version(version_);
    response_.result(answer.status);
    for (auto& [name, value] : answer.headers) response_.set(name, value);
    response_.body() = std::move(answer.body);
    response_.keep_alive(keepAlive_);
    response_.prepare_payload();
    exchange_.reset();
    writing_ = true;
    // A client that never reads its answer must not keep the socket and the answer for ever.
    beast::get_lowest_layer(stream_).expires_after(settings_.httpWriteTimeout);
    auto self = this->shared_from_this();
    http::async_write(stream_, response_,
                      [self](beast::error_code ec, std::size_t) { self->onWrite(ec); });
  }

 private:
  class ConnectionExchange : public eio::Exchange {
   public:
    explicit ConnectionExchange(std::shared_ptr<HttpConnection> connection)
        : connection_(std::move(connection)) {}

    void respond(eio::HttpResponse response) override {
      if (!connection_) return;
      auto connection = std::move(connection_);
      connection_.reset();
      abort_ = nullptr;
      connection->write(std::move(response), std::move(delivered_));
    }
    void onAbort(std::function<void()> handler) override { abort_ = std::move(handler); }
    void onDelivered(std::function<void(bool)> handler) override {
      delivered_ = std::move(handler);
    }
    void aborted() {
      connection_.reset();
      if (auto handler = std::move(abort_)) handler();
    }

   private:
    // Held until the answer is written, so the connection outlives a long poll.
    std::shared_ptr<HttpConnection> connection_;
    std::function<void()> abort_;
    std::function<void(bool)> delivered_;
  };

  void doRead() {
    parser_.emplace();
    parser_->body_limit(settings_.maxPayload);
    beast::get_lowest_layer(stream_).expires_after(settings_.httpIdleTimeout);
    auto self = this->shared_from_this();
    http::async_read(stream_, buffer_, *parser_,
                     [self](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    beast::get_lowest_layer(stream_).expires_never();
    // Past the body limit the header is known, so the session can be told before the end.
    const bool bodyTooLarge = ec == http::error::body_limit;
    if (ec && !bodyTooLarge) {
      shutdown();
      return;
    }
    dispatch(parser_->release(), bodyTooLarge);
  }

  void dispatch(http::request<http::string_body> request, bool bodyTooLarge) {
    if (handOverIfElsewhere(request, bodyTooLarge)) return;
    if (bodyTooLarge) {
      keepAlive_ = false;
      handle(std::move(request), true);
      return;
    }
    keepAlive_ = request.keep_alive();
    if (websocket::is_upgrade(request)) {
      upgrade(std::move(request));
      return;
    }
    handle(std::move(request), false);
  }

  // A request for a session of another loop moves its connection there, so that the session
  // and every transport it uses stay on one thread. Only plain connections move: a TLS
  // service runs one loop.
  bool handOverIfElsewhere(http::request<http::string_body>& request, bool bodyTooLarge) {
    if constexpr (!std::is_same_v<Stream, PlainStream>) {
      return false;
    } else {
      if (router_.placement.loops <= 1 || !router_.handOver) return false;
      const auto target = request.target();
      const eio::Target parsed = eio::parseTarget(std::string_view(target.data(), target.size()));
      const std::string* sid = parsed.get("sid");
      if (!sid) return false;
      const std::size_t loop = eio::Placement::loopOf(*sid, router_.placement.loops);
      if (loop == router_.placement.loop) return false;
      auto& socket = stream_.socket();
      beast::error_code ec;
      const auto local = socket.local_endpoint(ec);
      if (ec) return false;
      const auto fd = socket.release(ec);
      if (ec) return false;
      const auto waiting = buffer_.data();
      std::string buffered(static_cast<const char*>(waiting.data()), waiting.size());
      router_.handOver(loop, Handover{fd, local.protocol(), std::move(buffered),
                                      std::move(request), bodyTooLarge, std::move(slot_)});
      return true;
    }
  }

  eio::HttpRequest view(const http::request<http::string_body>& request) {
    eio::HttpRequest out;
    beast::error_code ec;
    const auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
    if (!ec) out.remoteAddress = peer.address().to_string();
    out.method = std::string(request.method_string());
    out.target = std::string(request.target());
    out.origin = std::string(request[http::field::origin]);
    out.contentType = std::string(request[http::field::content_type]);
    out.requestHeaders = std::string(request[http::field::access_control_request_headers]);
    return out;
  }

  void handle(http::request<http::string_body> request, bool bodyTooLarge) {
    version_ = request.version();
    eio::HttpRequest req = view(request);
    req.body = std::move(request.body());
    req.bodyTooLarge = bodyTooLarge;
    eio::Server* endpoint = router_.route(req.target);
    if (!endpoint) {
      write(eio::HttpResponse{404, {{"Content-Type", "text/plain"}}, "Not found"});
      return;
    }
    exchange_ = std::make_shared<ConnectionExchange>(this->shared_from_this());
    auto exchange = exchange_;
    endpoint->handleRequest(req, exchange);
    // Watch for the client leaving, unless a pipelined request already waits in the buffer.
    if (exchange_ && !writing_ && keepAlive_ && buffer_.size() == 0) doWatch();
  }

  void upgrade(http::request<http::string_body> request) {
    version_ = request.version();
    eio::HttpRequest req = view(request);
    eio::Server* endpoint = router_.route(req.target);
    if (!endpoint) {
      keepAlive_ = false;
      write(eio::HttpResponse{404, {{"Content-Type", "text/plain"}}, "Not found"});
      return;
    }
    if (auto refusal = endpoint->checkUpgrade(req)) {
      keepAlive_ = false;
      write(std::move(*refusal));
      return;
    }
    using Ws = WsStreamOf<Stream>;
    auto ws = std::make_shared<WsConnection<typename Ws::Type>>(Ws::take(stream_),
                                                                settings_.maxPayload,
                                                                std::move(slot_));
    ws->accept(request, [ws, endpoint, req](bool ok) {
      if (ok) endpoint->handleWebSocket(req, ws);
    });
  }

  // Watches the socket while an answer is pending: an end of stream means the client left.
  void doWatch() {
    watching_ = true;
    auto self = this->shared_from_this();
    stream_.async_read_some(buffer_.prepare(4096),
                            [self](beast::error_code ec, std::size_t n) { self->onWatch(ec, n); });
  }

  void onWatch(beast::error_code ec, std::size_t n) {
    watching_ = false;
    if (ec) {
      if (auto exchange = std::move(exchange_)) {
        exchange_.reset();
        exchange->aborted();
      }
      closed_ = true;
      return;
    }
    // The client sent its next request early; it stays in the buffer until this one is done.
    buffer_.commit(n);
    if (!exchange_ && !writing_) doRead();
  }

  void onWrite(beast::error_code ec) {
    writing_ = false;
    beast::get_lowest_layer(stream_).expires_never();
    if (auto delivered = std::move(delivered_)) {
      delivered_ = nullptr;
      delivered(!ec);
    }
    if (ec || !keepAlive_ || closed_) {
      shutdown();
      return;
    }
    if (!watching_) doRead();
  }

  void shutdown() {
    beast::error_code ec;
    beast::get_lowest_layer(stream_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send,
                                                       ec);
  }

  Stream stream_;
  const Router& router_;
  const base::Settings& settings_;
  ConnectionSlot slot_;  // released with the socket
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
  std::shared_ptr<ConnectionExchange> exchange_;
  std::function<void(bool)> delivered_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool writing_ = false;
  bool watching_ = false;
  bool closed_ = false;
};

}  // namespace moravel::net

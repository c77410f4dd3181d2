#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <memory>

#include "engineio/http_types.h"

namespace moravel::net {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

// A WebSocket after the HTTP upgrade: one read loop and a write queue with one write in flight.
template <class Stream>
class WsConnection : public eio::WsLink, public std::enable_shared_from_this<WsConnection<Stream>> {
 public:
  WsConnection(Stream&& stream, std::size_t maxMessage) : ws_(std::move(stream)) {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(maxMessage);
    ws_.auto_fragment(false);
  }

  // Completes the handshake for the upgrade request; done(true) once the socket is open.
  void accept(http::request<http::string_body> request, std::function<void(bool)> done) {
    auto self = this->shared_from_this();
    ws_.async_accept(request, [self, done = std::move(done)](beast::error_code ec) { done(!ec); });
  }

  void start(std::function<void(std::string, bool)> onMessage,
             std::function<void()> onClosed) override {
    onMessage_ = std::move(onMessage);
    onClosed_ = std::move(onClosed);
    doRead();
  }

  void send(std::string data, bool binary) override {
    if (closing_) return;
    queuedBytes_ += data.size();
    queue_.emplace_back(std::move(data), binary);
    if (!writing_) doWrite();
  }

  std::size_t queuedBytes() const override { return queuedBytes_; }

  void close() override {
    if (closing_) return;
    closing_ = true;
    if (!writing_) doClose();
  }

  void abort() override {
    // A write in flight still uses the front of the queue; it fails and clears the rest.
    closing_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  void doRead() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      finish();
      return;
    }
    std::string data = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    const bool binary = ws_.got_binary();
    if (onMessage_) onMessage_(std::move(data), binary);
    doRead();
  }

  void doWrite() {
    writing_ = true;
    auto& [data, binary] = queue_.front();
    ws_.binary(binary);
    auto self = this->shared_from_this();
    ws_.async_write(boost::asio::buffer(data),
                    [self](beast::error_code ec, std::size_t) { self->onWrite(ec); });
  }

  void onWrite(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      queue_.clear();
      queuedBytes_ = 0;
      finish();
      return;
    }
    if (!queue_.empty()) {
      queuedBytes_ -= queue_.front().first.size();
      queue_.pop_front();
    }
    if (!queue_.empty()) {
      doWrite();
    } else if (closing_) {
      doClose();
    }
  }

  void doClose() {
    auto self = this->shared_from_this();
    ws_.async_close(websocket::close_code::normal, [self](beast::error_code) {});
  }

  // The socket is gone: tell the session once.
  void finish() {
    if (auto handler = std::move(onClosed_)) {
      onClosed_ = nullptr;
      onMessage_ = nullptr;
      handler();
    }
  }

  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::pair<std::string, bool>> queue_;
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  std::function<void(std::string, bool)> onMessage_;
  std::function<void()> onClosed_;
};

}  // namespace moravel::net

#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <functional>
#include <memory>
#include <type_traits>

#include "engineio/http_types.h"
#include "net/connection_limits.h"
#include "net/read_buffer.h"
#include "net/write_buffers.h"
#include "net/ws_handshake.h"
#include "net/ws_reader.h"

namespace moravel::net {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// A WebSocket after the HTTP upgrade, over a bare TCP socket or a TLS stream. Reads take
// everything waiting into the thread's shared buffer; everything sent during one turn of the
// loop leaves in one write, from a buffer held only while there is something to write.
template <class Stream>
class WsConnection : public eio::WsLink,
                     public ws::FrameEvents,
                     public std::enable_shared_from_this<WsConnection<Stream>> {
 public:
  WsConnection(Stream&& stream, std::size_t maxMessage, ConnectionSlot slot)
      : stream_(std::move(stream)), slot_(std::move(slot)), reader_(maxMessage) {}

  // Answers the upgrade request; done(true) once the socket is open.
  void accept(const http::request<http::string_body>& request, std::function<void(bool)> done) {
    auto response = std::make_shared<http::response<http::empty_body>>();
    response->version(request.version());
    const auto clientKey = request[http::field::sec_websocket_key];
    const auto key = ws::acceptKeyFor(std::string_view(clientKey.data(), clientKey.size()));
    const bool ok = key && request.method() == http::verb::get &&
                    request[http::field::sec_websocket_version] == "13";
    if (ok) {
      response->result(http::status::switching_protocols);
      response->set(http::field::upgrade, "websocket");
      response->set(http::field::connection, "Upgrade");
      response->set(http::field::sec_websocket_accept, *key);
    } else {
      response->result(key ? http::status::upgrade_required : http::status::bad_request);
      response->set(http::field::sec_websocket_version, "13");
      response->keep_alive(false);
      response->prepare_payload();
    }
    auto self = this->shared_from_this();
    // A client that never takes the answer in loses its socket, which ends the write.
    timer_ = std::make_unique<boost::asio::steady_timer>(socket().get_executor());
    timer_->expires_after(kHandshakeTimeout);
    timer_->async_wait([self](beast::error_code error) {
      if (!error) self->closeSocket();
    });
    http::async_write(
        stream_, *response,
        [self, response, ok, done = std::move(done)](beast::error_code ec, std::size_t) {
          self->timer_->cancel();
          self->timer_.reset();
          if (ec || !ok) {
            self->closeSocket();
            done(false);
            return;
          }
          done(true);
        });
  }

  void start(std::function<void(std::string_view, bool)> onMessage,
             std::function<void()> onClosed) override {
    onMessage_ = std::move(onMessage);
    onClosed_ = std::move(onClosed);
    boost::system::error_code ec;
    socket().non_blocking(true, ec);
    doRead();
  }

  void send(std::span<const std::string_view> parts, bool binary) override {
    if (closing_) return;
    ws::appendFrame(pending(), binary ? ws::Opcode::Binary : ws::Opcode::Text, parts);
    scheduleFlush();
  }

  std::size_t queuedBytes() const override { return out_.size() + next_.size(); }
  void onWritten(std::function<void()> handler) override { onWritten_ = std::move(handler); }

  void close() override {
    if (closing_) return;
    sendClose(ws::CloseCode::Normal);
  }

  void abort() override {
    closing_ = true;
    closeSocket();
  }

  // Frame events, while reading.
  bool onMessage(std::string_view data, bool binary) override {
    if (closing_ || !onMessage_) return false;
    onMessage_(data, binary);
    return !closing_;
  }

  void onPing(std::string_view payload) override {
    if (closing_) return;
    ws::appendFrame(pending(), ws::Opcode::Pong, payload);
    scheduleFlush();
  }

 private:
  static constexpr bool kPlain = std::is_same_v<Stream, boost::asio::ip::tcp::socket>;
  static constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
  // How long a close frame waits for the client to end the connection.
  static constexpr auto kCloseTimeout = std::chrono::seconds(5);
  // Reads in one turn before other connections get theirs.
  static constexpr int kReadsPerTurn = 4;
  static constexpr std::size_t kTlsReadSize = 16 * 1024;

  boost::asio::ip::tcp::socket& socket() {
    if constexpr (kPlain) {
      return stream_;
    } else {
      return beast::get_lowest_layer(stream_).socket();
    }
  }

  // The buffer that frames for the next write go into, taken when the first one comes.
  std::string& pending() {
    if (next_.empty()) next_ = takeWriteBuffer();
    return next_;
  }

  // Plain connections wait for readiness and then read into the shared buffer; TLS connections
  // read through OpenSSL into a buffer of their own.
  void doRead() {
    auto self = this->shared_from_this();
    if constexpr (kPlain) {
      socket().async_wait(boost::asio::ip::tcp::socket::wait_read,
                          [self](beast::error_code ec) { self->onReadable(ec); });
    } else {
      if (!tlsBuffer_) tlsBuffer_ = std::make_unique<char[]>(kTlsReadSize);
      stream_.async_read_some(boost::asio::buffer(tlsBuffer_.get(), kTlsReadSize),
                              [self](beast::error_code ec, std::size_t n) {
                                if (ec) return self->onReadEnd();
                                if (self->consume(self->tlsBuffer_.get(), n)) self->doRead();
                              });
    }
  }

  void onReadable(beast::error_code ec) {
    if (ec) return onReadEnd();
    const auto buffer = loopReadBuffer();
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
      const std::size_t n =
          socket().read_some(boost::asio::buffer(buffer.data(), buffer.size()), ec);
      if (ec == boost::asio::error::would_block) return doRead();
      if (ec) return onReadEnd();
      if (!consume(buffer.data(), n)) return;
      // A short read took everything that was waiting; the next bytes wake the wait again.
      if (n < buffer.size()) return doRead();
    }
    auto self = this->shared_from_this();
    boost::asio::post(socket().get_executor(), [self] { self->onReadable({}); });
  }

  // Handles read bytes; false when reading ends.
  bool consume(char* data, std::size_t size) {
    if (closing_ && !closeSent_) return false;
    switch (reader_.feed(data, size, *this)) {
      case ws::FrameReader::Result::More:
        return true;
      case ws::FrameReader::Result::Stopped:
        // The session closed this link; keep reading until the client answers the close.
        return closing_;
      case ws::FrameReader::Result::Closed:
        if (closeSent_) {
          closeSocket();
        } else {
          closeAfterWrite_ = true;
          sendClose(ws::CloseCode::Normal);
        }
        finish();
        return false;
      case ws::FrameReader::Result::Failed:
        closeAfterWrite_ = true;
        sendClose(reader_.failure());
        finish();
        return false;
    }
    return false;
  }

  void onReadEnd() {
    closeSocket();
    finish();
  }

  void sendClose(ws::CloseCode code) {
    closing_ = true;
    closeSent_ = true;
    ws::appendFrame(pending(), ws::Opcode::Close, ws::closePayload(code));
    scheduleFlush();
  }

  void scheduleFlush() {
    if (writing_ || flushPosted_) return;
    flushPosted_ = true;
    auto self = this->shared_from_this();
    boost::asio::post(socket().get_executor(), [self] {
      self->flushPosted_ = false;
      self->doWrite();
    });
  }

  void doWrite() {
    if (writing_ || next_.empty()) return;
    std::swap(out_, next_);
    writing_ = true;
    auto self = this->shared_from_this();
    auto done = [self](beast::error_code ec, std::size_t) { self->onWrite(ec); };
    if constexpr (kPlain) {
      boost::asio::async_write(socket(), boost::asio::buffer(out_), std::move(done));
    } else {
      boost::asio::async_write(stream_, boost::asio::buffer(out_), std::move(done));
    }
  }

  void onWrite(beast::error_code ec) {
    writing_ = false;
    giveBackWriteBuffer(out_);
    if (ec) {
      giveBackWriteBuffer(next_);
      onReadEnd();
      return;
    }
    if (!next_.empty()) {
      doWrite();
    } else if (closeSent_) {
      afterCloseSent();
    }
    if (onWritten_) onWritten_();
  }

  // Our close frame is out: end at once if the client already closed or broke the protocol,
  // otherwise give it a moment to answer.
  void afterCloseSent() {
    if (closeAfterWrite_) return closeSocket();
    beast::error_code ignored;
    socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    timer_ = std::make_unique<boost::asio::steady_timer>(socket().get_executor());
    timer_->expires_after(kCloseTimeout);
    auto self = this->shared_from_this();
    timer_->async_wait([self](beast::error_code error) {
      if (!error) self->closeSocket();
    });
  }

  void closeSocket() {
    beast::error_code ignored;
    socket().close(ignored);
    if (timer_) timer_->cancel();
  }

  // The socket is gone: tell the session once.
  void finish() {
    if (auto handler = std::move(onClosed_)) {
      onClosed_ = nullptr;
      onMessage_ = nullptr;
      onWritten_ = nullptr;
      handler();
    }
  }

  Stream stream_;
  ConnectionSlot slot_;  // released with the socket
  ws::FrameReader reader_;
  // Each holds storage only while it holds bytes (see write_buffers.h).
  std::string out_;   // the write in flight
  std::string next_;  // frames for the next write
  std::unique_ptr<char[]> tlsBuffer_;
  // Made only while the handshake answer or our close frame waits on the client.
  std::unique_ptr<boost::asio::steady_timer> timer_;
  bool writing_ = false;
  bool flushPosted_ = false;
  bool closing_ = false;          // no more messages in or out
  bool closeSent_ = false;        // our close frame is queued
  bool closeAfterWrite_ = false;  // the client is done: end once the close frame is out
  std::function<void(std::string_view, bool)> onMessage_;
  std::function<void()> onClosed_;
  std::function<void()> onWritten_;
};

}  // namespace moravel::net

#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::eio {

// The parts of an HTTP request that Engine.IO looks at, free of any network library.
struct HttpRequest {
  std::string method;
  std::string target;
  std::string origin;
  std::string contentType;
  std::string requestHeaders;  // Access-Control-Request-Headers of a preflight
  std::string body;
  std::string remoteAddress;  // the client's IP address, for limits per address
  bool bodyTooLarge = false;  // the body was cut off at the payload limit
};

struct HttpResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// One HTTP request whose answer may come later (a long-polling GET).
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual void respond(HttpResponse response) = 0;
  // Called if the client goes away before the answer.
  virtual void onAbort(std::function<void()> handler) = 0;
  // Called once the answer has left, with false when the client did not take it in (within the
  // write deadline, or at all). Set before respond().
  virtual void onDelivered(std::function<void(bool taken)> handler) { (void)handler; }
};

// A WebSocket connection as a session sees it.
class WsLink {
 public:
  virtual ~WsLink() = default;
  // Starts reading; messages and the end of the connection go to the handlers. A message's
  // view lives until its handler returns.
  virtual void start(std::function<void(std::string_view data, bool binary)> onMessage,
                     std::function<void()> onClosed) = 0;
  // Queues one message made of the parts, copied at once.
  virtual void send(std::span<const std::string_view> parts, bool binary) = 0;
  void sendText(std::string_view text) { send({&text, 1}, false); }
  // Bytes handed to send() and not yet written to the network.
  virtual std::size_t queuedBytes() const = 0;
  // Called each time a write to the network completes, so queuedBytes() has gone down.
  virtual void onWritten(std::function<void()> handler) { (void)handler; }
  // Sends what is queued, then closes.
  virtual void close() = 0;
  // Closes at once, dropping what is queued.
  virtual void abort() = 0;
};

}  // namespace moravel::eio

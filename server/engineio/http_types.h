#pragma once

#include <functional>
#include <string>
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
};

// A WebSocket connection as a session sees it.
class WsLink {
 public:
  virtual ~WsLink() = default;
  // Starts reading; messages and the end of the connection go to the handlers.
  virtual void start(std::function<void(std::string data, bool binary)> onMessage,
                     std::function<void()> onClosed) = 0;
  virtual void send(std::string data, bool binary) = 0;
  // Bytes handed to send() and not yet written to the network.
  virtual std::size_t queuedBytes() const = 0;
  // Sends what is queued, then closes.
  virtual void close() = 0;
  // Closes at once, dropping what is queued.
  virtual void abort() = 0;
};

}  // namespace moravel::eio

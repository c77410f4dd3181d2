#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/settings.h"
#include "engineio/errors.h"
#include "engineio/http_types.h"
#include "engineio/placement.h"
#include "engineio/session.h"

namespace moravel::eio {

// The Engine.IO endpoint at one path: checks each request, makes sessions on handshakes and
// hands later requests and WebSockets to their session.
class Server {
 public:
  using ConnectionHandler = std::function<void(std::shared_ptr<Session>)>;
  // Whether a client address may start one more session now.
  using HandshakeGate = std::function<bool(const std::string& remoteAddress)>;

  // The server of one loop (placement): its sessions get ids that name this loop.
  Server(boost::asio::io_context& io, const base::Settings& settings,
         ConnectionHandler onConnection, Placement placement = {});

  // A plain HTTP request (polling or a CORS preflight); the exchange is always answered.
  void handleRequest(const HttpRequest& request, std::shared_ptr<Exchange> exchange);
  // For a WebSocket upgrade request: the refusal to send instead of accepting, if any.
  std::optional<HttpResponse> checkUpgrade(const HttpRequest& request) const;
  // An accepted WebSocket: a new session, or the upgrade of a polling one.
  void handleWebSocket(const HttpRequest& request, std::shared_ptr<WsLink> link);

  // Without a gate every handshake is let through.
  void setHandshakeGate(HandshakeGate gate) { handshakeGate_ = std::move(gate); }
  // Sessions count what waits for their clients against this budget; without one they do not.
  void setWriteBudget(base::WriteBudget* budget) { writeBudget_ = budget; }

  void closeAll();
  std::size_t sessionCount() const { return sessions_.size(); }

 private:
  // The Engine.IO error a request earns before any session looks at it.
  std::optional<Error> verify(const HttpRequest& request, bool upgrade) const;
  HttpResponse errorResponse(Error error) const;
  std::shared_ptr<Session> makeSession();
  // Asks the gate about a handshake; false when it is turned away.
  bool admitHandshake(const HttpRequest& request) const;
  HttpResponse tooManyHandshakes(bool upgrade) const;

  boost::asio::io_context& io_;
  const base::Settings& settings_;
  ConnectionHandler onConnection_;
  HandshakeGate handshakeGate_;
  base::WriteBudget* writeBudget_ = nullptr;
  Placement placement_;
  std::vector<std::pair<std::string, std::string>> corsHeaders_;
  std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
};

}  // namespace moravel::eio

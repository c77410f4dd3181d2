/*
 * Routes Engine.IO traffic to sessions, which it keeps in a map by id. A plain request is verified
 * first; then one with a sid goes to that session, and one without is a handshake that passes the
 * gate and opens a new session. A WebSocket comes in two steps, checkUpgrade before it is accepted
 * and handleWebSocket after, where it either opens a session or becomes the probe of a polling
 * one. A session takes itself out of the map through the callback it gets from makeSession.
 */
#include "engineio/server.h"

#include "base/log.h"
#include "base/random.h"
#include "engineio/query.h"

namespace moravel::eio {

Server::Server(boost::asio::io_context& io, const base::Settings& settings,
               ConnectionHandler onConnection, Placement placement)
    : io_(io), settings_(settings), onConnection_(std::move(onConnection)), placement_(placement) {
  corsHeaders_.emplace_back("Access-Control-Allow-Origin", settings_.corsOrigin);
  // With one fixed origin the answer is marked as depending on the Origin header, so that caches
  // keep answers for different origins apart.
  if (settings_.corsOrigin != "*") corsHeaders_.emplace_back("Vary", "Origin");
}

std::optional<Error> Server::verify(const HttpRequest& request, bool upgrade) const {
  const Target target = parseTarget(request.target);
  const std::string* transport = target.get("transport");
  if (!transport || (*transport != "polling" && *transport != "websocket")) {
    return Error::UnknownTransport;
  }
  if (const std::string* sid = target.get("sid")) {
    auto it = sessions_.find(*sid);
    if (it == sessions_.end() || !it->second->isOpen()) return Error::UnknownSid;
    const bool sessionPolls = it->second->transport() == Session::Transport::Polling;
    // A plain request must name the transport the session uses now, so polling is refused once the
    // session has switched to WebSocket. An upgrade names the transport it wants to move to and
    // skips this test.
    if (!upgrade && sessionPolls != (*transport == "polling")) return Error::BadRequest;
    return std::nullopt;
  }
  // Without a sid the request is a handshake, and only these need the GET method and the EIO
  // version.
  if (request.method != "GET") return Error::BadHandshakeMethod;
  if (*transport == "websocket" && !upgrade) return Error::BadRequest;
  const std::string* eio = target.get("EIO");
  if (!eio || *eio != "4") return Error::UnsupportedProtocolVersion;
  return std::nullopt;
}

HttpResponse Server::errorResponse(Error error) const {
  HttpResponse response;
  response.status = error == Error::Forbidden ? 403 : 400;
  response.headers = corsHeaders_;
  response.headers.emplace_back("Content-Type", "application/json");
  response.body = errorBody(error);
  return response;
}

std::shared_ptr<Session> Server::makeSession() {
  std::string id;
  // Draws ids until one hashes to this loop and is unused. With 4 loops that takes about 4 draws
  // on average, with one loop nearly always a single draw.
  do {
    id = base::randomId();
  } while (!placement_.holds(id) || sessions_.count(id) > 0);
  // The session holds references to the settings and CORS headers and a callback with a bare this,
  // so the server must outlive any session that can still close.
  auto session = std::make_shared<Session>(
      io_, id, settings_, corsHeaders_, [this](const std::string& sid) { sessions_.erase(sid); });
  sessions_.emplace(id, session);
  // Has to follow make_shared, since the budget callback is built on weak_from_this().
  if (writeBudget_) session->useWriteBudget(*writeBudget_);
  return session;
}

bool Server::admitHandshake(const HttpRequest& request) const {
  return !handshakeGate_ || handshakeGate_(request.remoteAddress);
}

// Refused before a session exists, so a flood of handshakes costs no memory.
HttpResponse Server::tooManyHandshakes(bool upgrade) const {
  HttpResponse response;
  response.status = 429;
  if (upgrade) {
    response.headers.emplace_back("Connection", "close");
  } else {
    response.headers = corsHeaders_;
  }
  response.headers.emplace_back("Retry-After", "1");
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body = "Too many new connections";
  return response;
}

void Server::handleRequest(const HttpRequest& request, std::shared_ptr<Exchange> exchange) {
  if (request.method == "OPTIONS") {
    // CORS preflight: allow what the page's requests need.
    HttpResponse preflight;
    preflight.status = 204;
    preflight.headers = corsHeaders_;
    preflight.headers.emplace_back("Access-Control-Allow-Methods",
                                   "GET,HEAD,PUT,PATCH,POST,DELETE");
    if (!request.requestHeaders.empty()) {
      preflight.headers.emplace_back("Access-Control-Allow-Headers", request.requestHeaders);
    }
    // The allowed headers echo the request, so a cached preflight must not serve a request that
    // asks for others.
    preflight.headers.emplace_back("Vary", "Access-Control-Request-Headers");
    exchange->respond(std::move(preflight));
    return;
  }
  if (auto error = verify(request, false)) {
    exchange->respond(errorResponse(*error));
    return;
  }
  const Target target = parseTarget(request.target);
  if (const std::string* sid = target.get("sid")) {
    // verify() has just found this id, so at() does not throw. The copied pointer keeps the
    // session alive if the call below closes it and erases its map entry.
    auto session = sessions_.at(*sid);
    if (request.method == "GET") {
      session->onPollGet(std::move(exchange));
    } else if (request.method == "POST") {
      exchange->respond(session->onPollPost(request));
    } else {
      exchange->respond(errorResponse(Error::BadRequest));
    }
    return;
  }
  if (!admitHandshake(request)) {
    exchange->respond(tooManyHandshakes(false));
    return;
  }
  auto session = makeSession();
  session->setRemoteAddress(request.remoteAddress);
  base::logInfo("connection opened sid=" + session->id() + " transport=polling");
  // The open packet answers the handshake before the application hears of the session, so whatever
  // onConnection_ sends comes after it.
  session->openPolling(std::move(exchange));
  onConnection_(session);
}

std::optional<HttpResponse> Server::checkUpgrade(const HttpRequest& request) const {
  auto error = verify(request, true);
  if (!error) {
    const bool newSession = !parseTarget(request.target).get("sid");
    // The gate counts new sessions only; upgrading an existing one is not held against the
    // address.
    if (newSession && !admitHandshake(request)) return tooManyHandshakes(true);
    return std::nullopt;
  }
  // Refused upgrades get a bare text answer, as WebSocket clients expect from this server.
  HttpResponse response;
  response.status = 400;
  response.headers.emplace_back("Connection", "close");
  response.headers.emplace_back("Content-Type", "text/html");
  response.body = std::string(errorMessage(*error));
  return response;
}

void Server::handleWebSocket(const HttpRequest& request, std::shared_ptr<WsLink> link) {
  const Target target = parseTarget(request.target);
  const std::string* transport = target.get("transport");
  if (!transport || *transport != "websocket") {
    link->close();
    return;
  }
  if (const std::string* sid = target.get("sid")) {
    // Looked up again because the session may have closed, or gained another probe, since
    // checkUpgrade() let the request through.
    auto it = sessions_.find(*sid);
    // A session can be upgraded once; a second socket for it is turned away.
    if (it == sessions_.end() || !it->second->isOpen() ||
        it->second->transport() != Session::Transport::Polling ||
        it->second->upgradingOrUpgraded()) {
      link->close();
      return;
    }
    it->second->probe(std::move(link));
    return;
  }
  auto session = makeSession();
  session->setRemoteAddress(request.remoteAddress);
  base::logInfo("connection opened sid=" + session->id() + " transport=websocket");
  session->openWebSocket(std::move(link));
  onConnection_(session);
}

void Server::closeAll() {
  // Iterates over a copy, because close() erases the session from sessions_ and would invalidate
  // the iterator.
  auto sessions = sessions_;
  for (auto& [id, session] : sessions) session->close("server shutting down");
}

}  // namespace moravel::eio

/*
 * Carries messages between the application and one client over long-polling or a WebSocket.
 * Outgoing packets wait in queue_ until flush() can put them in the answer to a waiting GET or on
 * the socket; incoming ones arrive by POST or socket and reach onPacket() or, for socket messages,
 * the handler directly. An upgrade attaches a second socket as probe_, which becomes ws_ after the
 * probe exchange. Ping, pong, upgrade and poll-gap timers end what has gone silent. Endings run
 * through closeWith(), which acts once. The object must be owned by a shared_ptr, since callbacks
 * hold weak pointers to it.
 */
#include "engineio/session.h"

#include <array>
#include <boost/asio/post.hpp>

#include "base/log.h"

namespace moravel::eio {

namespace {
using boost::system::error_code;
}  // namespace

Session::Session(boost::asio::io_context& io, std::string id, const base::Settings& settings,
                 const std::vector<std::pair<std::string, std::string>>& corsHeaders,
                 std::function<void(const std::string&)> onEnded)
    : id_(std::move(id)),
      settings_(settings),
      corsHeaders_(corsHeaders),
      onEnded_(std::move(onEnded)),
      pingTimer_(io),
      pongTimer_(io),
      upgradeTimer_(io),
      pollGapTimer_(io) {}

void Session::setHandlers(MessageHandler onMessage, CloseHandler onClose) {
  onMessage_ = std::move(onMessage);
  onClose_ = std::move(onClose);
}

void Session::useWriteBudget(base::WriteBudget& budget) {
  std::weak_ptr<Session> weak = weak_from_this();
  auto executor = pingTimer_.get_executor();
  budgetAccount_ = std::make_unique<base::WriteBudget::Account>(budget, [weak, executor] {
    // Posted instead of run at once, because closeWith() destroys the very account whose callback
    // this is.
    boost::asio::post(executor, [weak] {
      if (auto self = weak.lock()) self->closeWith("write queue total exceeded", true);
    });
  });
}

void Session::send(std::span<const std::string_view> parts, bool binary) {
  if (!open_) return;
  // Straight onto an idle WebSocket without building the message first.
  constexpr std::size_t kMaxParts = 16;
  // The queue must be empty, or this message would overtake older ones. A message of more than 16
  // parts takes the copying path below.
  if (transport_ == Transport::WebSocket && ws_ && queue_.empty() && parts.size() <= kMaxParts) {
    std::array<std::string_view, kMaxParts + 1> framed;
    std::size_t n = 0;
    // A text message gets its type digit as an extra first part, hence the one slot beyond
    // kMaxParts. Binary frames carry no type.
    if (!binary) framed[n++] = "4";
    for (auto part : parts) framed[n++] = part;
    ws_->send({framed.data(), n}, binary);
    checkBacklog();
    return;
  }
  std::string data;
  for (auto part : parts) data += part;
  enqueue(Packet{PacketType::Message, std::move(data), binary});
}

void Session::close(const std::string& reason) {
  closeWith(reason, false);
}

void Session::openPolling(std::shared_ptr<Exchange> handshake) {
  transport_ = Transport::Polling;
  // No GET is attached yet, so the open packet only waits in the queue; onPollGet() then sends it
  // as the handshake's answer.
  sendOpenPacket(true);
  onPollGet(std::move(handshake));
  schedulePing();
}

void Session::openWebSocket(std::shared_ptr<WsLink> link) {
  transport_ = Transport::WebSocket;
  // Set before listenTo(), because onLinkMessage() ignores a link that is neither ws_ nor probe_.
  ws_ = link;
  listenTo(*link);
  sendOpenPacket(false);
  schedulePing();
}

// Messages and the close of a WebSocket reach this session only while it is alive.
void Session::listenTo(WsLink& link) {
  std::weak_ptr<Session> weak = weak_from_this();
  // Serves only to tell which link is calling and is never dereferenced in the handlers, so it
  // adds no ownership.
  WsLink* raw = &link;
  link.start(
      [weak, raw](std::string_view data, bool binary) {
        if (auto self = weak.lock()) self->onLinkMessage(raw, data, binary);
      },
      [weak, raw] {
        if (auto self = weak.lock()) self->onLinkClosed(raw);
      });
  link.onWritten([weak] {
    if (auto self = weak.lock()) self->checkBacklog();
  });
}

void Session::sendOpenPacket(bool polling) {
  std::string data = "{\"sid\":\"" + id_ +
                     "\",\"upgrades\":" + (polling ? "[\"websocket\"]" : "[]") +
                     ",\"pingInterval\":" + std::to_string(settings_.pingInterval.count()) +
                     ",\"pingTimeout\":" + std::to_string(settings_.pingTimeout.count()) +
                     ",\"maxPayload\":" + std::to_string(settings_.maxPayload) + "}";
  enqueue(Packet{PacketType::Open, std::move(data), false});
}

void Session::enqueue(Packet packet) {
  if (!open_) return;
  // queuedBytes_ is the sum of encodedSize() over queue_; flush() subtracts by the same measure.
  queuedBytes_ += encodedSize(packet);
  queue_.push_back(std::move(packet));
  flush();
}

void Session::flush() {
  if (!open_) return;
  if (transport_ == Transport::WebSocket && ws_) {
    for (const Packet& p : queue_) {
      const char type = static_cast<char>(p.type);
      // The first view points at a local variable, which works because send() copies the parts
      // before it returns.
      const std::string_view text[] = {std::string_view(&type, 1), p.data};
      if (p.binary) {
        ws_->send({&text[1], 1}, true);
      } else {
        ws_->send(text, false);
      }
    }
    // Swapping with an empty vector also frees the capacity, which clear() would keep for the life
    // of the session.
    std::vector<Packet>().swap(queue_);
    queuedBytes_ = 0;
  } else if (pendingGet_ && !queue_.empty()) {
    // Everything waiting goes in one answer, as far as the payload limit allows (at least
    // one packet, so an oversized one cannot block the queue).
    std::vector<Packet> batch;
    std::size_t size = 0;
    auto taken = queue_.begin();
    for (; taken != queue_.end(); ++taken) {
      // The extra 1 is the separator. With a limit of 10 and packets of 4, 5 and 3, the size goes
      // 4, then 4 + 6 = 10, which fits; the third would make 14 and waits for the next GET.
      const std::size_t next = encodedSize(*taken) + (batch.empty() ? 0 : 1);
      if (!batch.empty() && size + next > settings_.maxPayload) break;
      size += next;
      queuedBytes_ -= encodedSize(*taken);
      batch.push_back(std::move(*taken));
    }
    queue_.erase(queue_.begin(), taken);
    if (queue_.empty()) std::vector<Packet>().swap(queue_);
    answerGet(encodePayload(batch));
  }
  checkBacklog();
}

void Session::checkBacklog() {
  if (!open_) return;
  // Counts both what waits here and what the socket has not yet written, so a slow client is
  // noticed on either transport.
  const std::size_t backlog = queuedBytes_ + (ws_ ? ws_->queuedBytes() : 0);
  if (backlog > settings_.writeQueueLimit) {
    // Aborts the socket, since an orderly close would first have to send the very backlog that is
    // too large.
    closeWith("write queue full", true);
    return;
  }
  if (budgetAccount_) budgetAccount_->set(backlog);
}

void Session::answerGet(std::string body) {
  // The slot is emptied before respond(), so a next GET that arrives meanwhile is not taken for an
  // overlapping one.
  auto exchange = std::move(pendingGet_);
  pendingGet_.reset();
  std::weak_ptr<Session> weak = weak_from_this();
  exchange->onDelivered([weak](bool taken) {
    if (auto self = weak.lock()) self->onAnswerDelivered(taken);
  });
  exchange->respond(textResponse("text/plain; charset=UTF-8", std::move(body)));
}

// An answer the client never took in lost its packets: the session cannot go on. One it took
// is followed by its next request at once, unless the client has gone.
void Session::onAnswerDelivered(bool taken) {
  if (!open_ || transport_ != Transport::Polling) return;
  if (!taken) {
    close("poll answer not taken");
    return;
  }
  // The next GET may have come in before this report; then there is no gap to time.
  if (!pendingGet_) startPollGapTimer();
}

void Session::startPollGapTimer() {
  std::weak_ptr<Session> weak = weak_from_this();
  // Setting a new expiry cancels the earlier wait, so at most one countdown is running.
  pollGapTimer_.expires_after(settings_.pingTimeout);
  pollGapTimer_.async_wait([weak](error_code ec) {
    auto self = weak.lock();
    if (ec || !self || !self->open_ || self->transport_ != Transport::Polling) return;
    // Cancelling cannot recall a handler that is already due, so a GET that arrived just in time
    // is checked for here.
    if (self->pendingGet_) return;
    // While an upgrade runs the client pauses polling; the upgrade has a deadline of its own.
    if (self->probe_) return self->startPollGapTimer();
    self->close("poll timeout");
  });
}

HttpResponse Session::textResponse(std::string contentType, std::string body) const {
  HttpResponse response;
  response.status = 200;
  response.headers = corsHeaders_;
  response.headers.emplace_back("Content-Type", std::move(contentType));
  response.body = std::move(body);
  return response;
}

void Session::onPollGet(std::shared_ptr<Exchange> exchange) {
  if (pendingGet_) {
    // Two GETs at once is a broken client: refuse this one and end the session.
    HttpResponse refused;
    refused.status = 400;
    refused.headers = corsHeaders_;
    exchange->respond(std::move(refused));
    close("overlapping poll requests");
    return;
  }
  pendingGet_ = std::move(exchange);
  pollGapTimer_.cancel();
  std::weak_ptr<Session> weak = weak_from_this();
  // The exchange stores this handler, so a strong pointer to itself would keep it alive for good.
  // Comparing it with pendingGet_ makes a late abort of an answered GET harmless to a newer one.
  std::weak_ptr<Exchange> weakExchange = pendingGet_;
  pendingGet_->onAbort([weak, weakExchange] {
    auto self = weak.lock();
    auto ex = weakExchange.lock();
    if (!self || !ex || self->pendingGet_ != ex) return;
    self->pendingGet_.reset();
    self->close("poll connection closed prematurely");
  });
  // While the upgrade runs, an empty answer lets the client pause polling quickly.
  if (probed_ && queue_.empty()) {
    answerGet(encodePacket(Packet{PacketType::Noop, {}, false}));
    return;
  }
  // Answers at once if packets are waiting; otherwise the GET stays parked until enqueue() brings
  // one.
  flush();
}

HttpResponse Session::onPollPost(const HttpRequest& request) {
  auto self = shared_from_this();  // a handler below may end the session
  if (request.bodyTooLarge) {
    close("payload too large");
    HttpResponse tooLarge;
    tooLarge.status = 413;
    tooLarge.headers = corsHeaders_;
    return tooLarge;
  }
  // Engine.IO 4 sends bytes as Base64 text on polling; a binary body is no client of ours.
  if (request.contentType.rfind("application/octet-stream", 0) == 0) {
    close("invalid content");
    HttpResponse refused;
    refused.status = 400;
    refused.headers = corsHeaders_;
    return refused;
  }
  // The whole body is decoded before anything is dispatched, so a malformed one delivers none of
  // its messages.
  auto packets = decodePayload(request.body);
  if (!packets) {
    close("parse error");
  } else {
    for (auto& packet : *packets) {
      // A message handler or a close packet may have ended the session; the rest of the body is
      // then dropped.
      if (!open_) break;
      onPacket(std::move(packet));
    }
  }
  return textResponse("text/html", "ok");
}

void Session::onPacket(Packet packet) {
  switch (packet.type) {
    case PacketType::Message:
      if (onMessage_) onMessage_(packet.data, packet.binary);
      break;
    case PacketType::Pong:
      // The pong lifts the deadline and starts the next interval, so a new ping is not sent until
      // the last one was answered.
      pongTimer_.cancel();
      schedulePing();
      break;
    case PacketType::Close:
      // The client leaves; a GET still waiting gets an empty answer.
      if (pendingGet_) answerGet(encodePacket(Packet{PacketType::Noop, {}, false}));
      close("transport close");
      break;
    case PacketType::Ping:
      // Pings go from server to client here. The "2probe" of an upgrade does not come this way, as
      // onProbeMessage() handles it.
      close("invalid heartbeat direction");
      break;
    case PacketType::Open:
    case PacketType::Upgrade:
    case PacketType::Noop:
      break;
  }
}

void Session::onLinkMessage(WsLink* link, std::string_view data, bool binary) {
  if (!open_) return;
  if (probe_ && link == probe_.get()) {
    onProbeMessage(data, binary);
    return;
  }
  if (!ws_ || link != ws_.get()) return;
  // Messages, the bulk of the traffic, go up without a copy.
  if (binary || (!data.empty() && data[0] == static_cast<char>(PacketType::Message))) {
    // "4hello" is passed on as "hello"; a binary frame has no type digit to strip.
    if (onMessage_) onMessage_(binary ? data : data.substr(1), binary);
    return;
  }
  auto packet = decodePacket(data);
  if (!packet) {
    close("parse error");
    return;
  }
  onPacket(std::move(*packet));
}

void Session::onLinkClosed(WsLink* link) {
  if (probe_ && link == probe_.get()) {
    // Losing the probe ends only the upgrade attempt, and the session goes on polling.
    dropProbe();
  } else if (ws_ && link == ws_.get()) {
    close("transport close");
  }
}

void Session::probe(std::shared_ptr<WsLink> link) {
  // Set before listenTo(), so that the first probe message is recognised as coming from this link.
  probe_ = link;
  probed_ = false;
  std::weak_ptr<Session> weak = weak_from_this();
  WsLink* raw = link.get();
  listenTo(*link);
  upgradeTimer_.expires_after(settings_.upgradeTimeout);
  upgradeTimer_.async_wait([weak, raw](error_code ec) {
    auto self = weak.lock();
    // The comparison with raw keeps a late timer of one probe from dropping a later one.
    if (ec || !self || !self->probe_ || self->probe_.get() != raw) return;
    self->probe_->close();
    self->dropProbe();
  });
}

void Session::onProbeMessage(std::string_view data, bool binary) {
  // This is a ping packet with the data "probe", and the answer is the matching pong.
  if (!binary && data == "2probe") {
    probe_->sendText("3probe");
    probed_ = true;
    // Releases the parked GET with a noop, so the client can finish polling before it sends the
    // upgrade packet.
    if (pendingGet_ && queue_.empty()) {
      answerGet(encodePacket(Packet{PacketType::Noop, {}, false}));
    }
    return;
  }
  // The upgrade packet counts only after the probe exchange. Any other message, or this one too
  // early, closes the probe below and leaves polling as it was.
  if (!binary && data == "5" && probed_) {
    upgradeTimer_.cancel();
    // The switch: a GET still waiting is released, and everything queued goes on the socket.
    if (pendingGet_) answerGet(encodePacket(Packet{PacketType::Noop, {}, false}));
    ws_ = std::move(probe_);
    probe_.reset();
    probed_ = false;
    upgraded_ = true;
    // flush() chooses its path by transport_ and ws_, so both must be in place before it moves the
    // queue to the socket.
    transport_ = Transport::WebSocket;
    pollGapTimer_.cancel();
    flush();
    return;
  }
  probe_->close();
  dropProbe();
}

void Session::dropProbe() {
  probe_.reset();
  probed_ = false;
  upgradeTimer_.cancel();
}

void Session::schedulePing() {
  std::weak_ptr<Session> weak = weak_from_this();
  pingTimer_.expires_after(settings_.pingInterval);
  pingTimer_.async_wait([weak](error_code ec) {
    auto self = weak.lock();
    if (ec || !self || !self->open_) return;
    self->enqueue(Packet{PacketType::Ping, {}, false});
    // Queuing the ping can push the backlog over its limit and close the session, so open_ is
    // tested again before a new timer starts.
    if (self->open_) self->startPongTimer();
  });
}

void Session::startPongTimer() {
  std::weak_ptr<Session> weak = weak_from_this();
  pongTimer_.expires_after(settings_.pingTimeout);
  pongTimer_.async_wait([weak](error_code ec) {
    auto self = weak.lock();
    if (ec || !self || !self->open_) return;
    self->close("ping timeout");
  });
}

void Session::closeWith(const std::string& reason, bool abortTransport) {
  if (!open_) return;
  // onEnded_ drops the server's pointer to this session, which may be the last one; this copy
  // keeps the object alive to the end of the method.
  auto self = shared_from_this();
  // Cleared before any callback runs, so a nested close() or send() returns at once and the
  // closing happens only once.
  open_ = false;
  pingTimer_.cancel();
  pongTimer_.cancel();
  upgradeTimer_.cancel();
  pollGapTimer_.cancel();
  std::vector<Packet>().swap(queue_);
  queuedBytes_ = 0;
  budgetAccount_.reset();
  // A GET still waiting learns of the close from a close packet.
  if (pendingGet_) {
    auto exchange = std::move(pendingGet_);
    pendingGet_.reset();
    exchange->respond(textResponse("text/plain; charset=UTF-8",
                                   encodePacket(Packet{PacketType::Close, {}, false})));
  }
  if (ws_) abortTransport ? ws_->abort() : ws_->close();
  if (probe_) probe_->close();
  ws_.reset();
  probe_.reset();
  base::logInfo("connection closed sid=" + id_ + " reason=" + reason);
  // The server forgets the session first, so the close handler already sees it gone from the
  // session count.
  if (onEnded_) onEnded_(id_);
  if (onClose_) onClose_(reason);
  onMessage_ = nullptr;
  onClose_ = nullptr;
}

}  // namespace moravel::eio

#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/write_budget.h"
#include "engineio/http_types.h"
#include "engineio/packet.h"

namespace moravel::eio {

// One Engine.IO connection: its transport (long-polling or WebSocket, with the upgrade from one
// to the other), its write queue and its heartbeat. Lives on the one io_context thread.
class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Transport { Polling, WebSocket };
  // The view lives until the handler returns.
  using MessageHandler = std::function<void(std::string_view data, bool binary)>;
  using CloseHandler = std::function<void(const std::string& reason)>;

  Session(boost::asio::io_context& io, std::string id, const base::Settings& settings,
          const std::vector<std::pair<std::string, std::string>>& corsHeaders,
          std::function<void(const std::string& id)> onEnded);

  const std::string& id() const { return id_; }
  // The IP address the session was opened from.
  const std::string& remoteAddress() const { return remoteAddress_; }
  void setRemoteAddress(std::string address) { remoteAddress_ = std::move(address); }
  Transport transport() const { return transport_; }
  bool isOpen() const { return open_; }
  // True while a probe WebSocket is attached or after the switch to it.
  bool upgradingOrUpgraded() const { return probe_ != nullptr || upgraded_; }

  void setHandlers(MessageHandler onMessage, CloseHandler onClose);
  // Counts what waits for this client against the budget shared by all sessions; when the
  // budget overflows and this session holds the most, it is closed.
  void useWriteBudget(base::WriteBudget& budget);
  void send(std::string_view data, bool binary) { send({&data, 1}, binary); }
  // One message made of the parts, which are copied before this returns.
  void send(std::span<const std::string_view> parts, bool binary);
  void close(const std::string& reason);

  // Transport side, called by the server.
  void openPolling(std::shared_ptr<Exchange> handshake);
  void openWebSocket(std::shared_ptr<WsLink> link);
  void onPollGet(std::shared_ptr<Exchange> exchange);
  HttpResponse onPollPost(const HttpRequest& request);
  void probe(std::shared_ptr<WsLink> link);

 private:
  void listenTo(WsLink& link);
  void sendOpenPacket(bool polling);
  void enqueue(Packet packet);
  void flush();
  void answerGet(std::string body);
  void onAnswerDelivered(bool taken);
  void startPollGapTimer();
  void onPacket(Packet packet);
  void onLinkMessage(WsLink* link, std::string_view data, bool binary);
  void onLinkClosed(WsLink* link);
  void onProbeMessage(std::string_view data, bool binary);
  void checkBacklog();
  void dropProbe();
  void schedulePing();
  void startPongTimer();
  void closeWith(const std::string& reason, bool abortTransport);
  HttpResponse textResponse(std::string contentType, std::string body) const;

  std::string id_;
  std::string remoteAddress_;
  const base::Settings& settings_;
  const std::vector<std::pair<std::string, std::string>>& corsHeaders_;
  std::function<void(const std::string&)> onEnded_;
  MessageHandler onMessage_;
  CloseHandler onClose_;

  bool open_ = true;
  Transport transport_ = Transport::Polling;
  // A vector, not a deque: an empty deque still holds a block of its own, and most sessions
  // spend their life with nothing queued here (WebSocket sends bypass it).
  std::vector<Packet> queue_;
  std::size_t queuedBytes_ = 0;
  std::shared_ptr<Exchange> pendingGet_;
  std::shared_ptr<WsLink> ws_;
  std::shared_ptr<WsLink> probe_;
  bool probed_ = false;
  bool upgraded_ = false;
  std::unique_ptr<base::WriteBudget::Account> budgetAccount_;
  boost::asio::steady_timer pingTimer_;
  boost::asio::steady_timer pongTimer_;
  boost::asio::steady_timer upgradeTimer_;
  // A polling client asks again as soon as an answer arrives; one that has not within the ping
  // timeout is gone.
  boost::asio::steady_timer pollGapTimer_;
};

}  // namespace moravel::eio

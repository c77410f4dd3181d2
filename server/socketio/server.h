#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_scan.h"
#include "base/settings.h"
#include "base/token_bucket.h"
#include "engineio/session.h"
#include "socketio/decoder.h"

namespace moravel::sio {

class Client;
class Namespace;

// One connection's membership of one namespace. Lives on its connection's loop.
class Socket : public std::enable_shared_from_this<Socket> {
 public:
  Socket(std::string id, Namespace& nsp, std::weak_ptr<Client> client)
      : id_(std::move(id)), nsp_(nsp), client_(std::move(client)) {}

  const std::string& id() const { return id_; }
  Namespace& nsp() { return nsp_; }
  // The client's IP address; empty once the connection is gone.
  std::string remoteAddress() const;
  // Ends the whole connection this socket belongs to.
  void closeConnection(const std::string& reason);
  // args holds the event name, then its arguments; attachments make it a binary event.
  void emit(Json args, std::vector<std::string> attachments = {});
  void ack(std::uint64_t id, Json args, std::vector<std::string> attachments = {});
  // An event whose one argument is JSON text given in parts, sent as it is. The name must need
  // no escaping.
  void emitText(std::string_view event, std::span<const std::string_view> argument);
  // The connection sent something it should not have (its handler ignored it).
  void offend(const std::string& what);

 private:
  std::string id_;
  Namespace& nsp_;
  std::weak_ptr<Client> client_;
};

// An event still in its text form: its name and the scanned array of name and arguments.
struct EventText {
  std::string_view name;
  base::JsonView args;
};

// What a namespace does with its sockets.
class NamespaceHandler {
 public:
  virtual ~NamespaceHandler() = default;
  virtual void onConnect(Socket& socket, const Json& auth) = 0;
  // Offered first for an event without attachments or acknowledgement id; true when handled,
  // otherwise the event is decoded and goes to onEvent.
  virtual bool onEventText(Socket&, const EventText&) { return false; }
  // message.packet.data is the event array; attachments as they arrived.
  virtual void onEvent(Socket& socket, const Message& message) = 0;
  virtual void onDisconnect(Socket& socket) = 0;
};

class Namespace {
 public:
  Namespace(std::string name, NamespaceHandler& handler)
      : name_(std::move(name)), handler_(handler) {}

  const std::string& name() const { return name_; }
  NamespaceHandler& handler() { return handler_; }
  Socket* find(const std::string& id) {
    auto it = sockets_.find(id);
    return it == sockets_.end() ? nullptr : it->second.get();
  }
  std::size_t size() const { return sockets_.size(); }

 private:
  friend class Client;
  std::string name_;
  NamespaceHandler& handler_;
  std::unordered_map<std::string, std::shared_ptr<Socket>> sockets_;
};

class Server {
 public:
  Server(boost::asio::io_context& io, const base::Settings& settings)
      : io_(io), settings_(settings) {}

  Namespace& addNamespace(const std::string& name, NamespaceHandler& handler);
  Namespace* findNamespace(const std::string& name);
  const base::Settings& settings() const { return settings_; }
  // Takes over a new Engine.IO session.
  void onConnection(std::shared_ptr<eio::Session> session);

 private:
  boost::asio::io_context& io_;
  const base::Settings& settings_;
  std::map<std::string, std::unique_ptr<Namespace>> namespaces_;
};

// The Socket.IO side of one Engine.IO session: decodes its packets and owns its sockets.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(boost::asio::io_context& io, Server& server, std::shared_ptr<eio::Session> session);

  void start(std::chrono::milliseconds connectTimeout);
  void send(const Packet& packet, const std::vector<std::string>& attachments);
  void sendText(std::span<const std::string_view> parts) { session_->send(parts, false); }
  const std::string& remoteAddress() const { return session_->remoteAddress(); }
  void fail(const std::string& reason);
  // Counts one offence; a connection that keeps offending is closed.
  void offend(const std::string& what);

 private:
  void onData(std::string_view data, bool binary);
  bool offerEventText(std::string_view text);
  void onPacket(Message message);
  void connect(const std::string& nsp, const Json& auth);
  void disconnect(const std::string& nsp);
  void onClose();

  Server& server_;
  std::shared_ptr<eio::Session> session_;
  Decoder decoder_;
  base::TokenBucket messages_;
  base::TokenBucket offences_;
  std::map<std::string, std::shared_ptr<Socket>, std::less<>> sockets_;  // by namespace name
  boost::asio::steady_timer connectTimer_;
};

}  // namespace moravel::sio

#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>
#include <unordered_map>

#include "signalling/signalling.h"
#include "signalling/turn_credentials.h"

namespace moravel::app {

// Hands each registered connection its TURN credentials in "ice-servers", and new ones before
// those expire, for as long as the connection lives. One timer per connection on the loop.
class IceServersFeed {
 public:
  IceServersFeed(boost::asio::io_context& io, signalling::TurnConfig config,
                 signalling::Outbox& out);

  // Sends credentials for userId now and arms the renewal (again, on a later registration).
  void start(const std::string& connection, const std::string& userId);
  void stop(const std::string& connection);

 private:
  struct Subscriber {
    std::string userId;
    boost::asio::steady_timer renewal;
  };
  void send(const std::string& connection, Subscriber& subscriber);

  boost::asio::io_context& io_;
  signalling::TurnConfig config_;
  signalling::Outbox& out_;
  std::unordered_map<std::string, std::unique_ptr<Subscriber>> subscribers_;
};

}  // namespace moravel::app

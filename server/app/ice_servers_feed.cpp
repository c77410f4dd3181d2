#include "app/ice_servers_feed.h"

#include <chrono>

namespace moravel::app {

IceServersFeed::IceServersFeed(boost::asio::io_context& io, signalling::TurnConfig config,
                               signalling::Outbox& out)
    : io_(io), config_(std::move(config)), out_(out) {}

void IceServersFeed::start(const std::string& connection, const std::string& userId) {
  auto& slot = subscribers_[connection];
  if (!slot) slot.reset(new Subscriber{userId, boost::asio::steady_timer(io_)});
  slot->userId = userId;
  send(connection, *slot);
}

void IceServersFeed::stop(const std::string& connection) {
  // Destroying the timer cancels its wait; the handler then finds no subscriber.
  subscribers_.erase(connection);
}

void IceServersFeed::send(const std::string& connection, Subscriber& subscriber) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nowUnix = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  out_.emit(connection, "ice-servers",
            signalling::iceServersPayload(config_, subscriber.userId, nowUnix));
  // Renew at four fifths of the lifetime, so the client never holds an expired credential.
  subscriber.renewal.expires_after(std::chrono::milliseconds(config_.ttl) * 4 / 5);
  subscriber.renewal.async_wait([this, connection](boost::system::error_code ec) {
    if (ec) return;
    auto it = subscribers_.find(connection);
    if (it != subscribers_.end()) send(connection, *it->second);
  });
}

}  // namespace moravel::app

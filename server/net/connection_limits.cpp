/*
 * Counts open connections and paces handshakes per client address under one mutex. Admission
 * raises the total and the address's count and fills a slot; destroying or overwriting that slot
 * lowers both again. Entries are made on first use and swept once idle; entry() and forgetIdle()
 * expect the mutex to be held. The limits must outlive their slots, which keep a plain pointer to
 * them.
 */
#include "net/connection_limits.h"

#include <iterator>

#include "base/network_key.h"

namespace moravel::net {

std::string addressKey(const boost::asio::ip::address& address, unsigned ipv6Prefix) {
  return base::networkKey(address.to_string(), ipv6Prefix);
}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    // The place held so far is given back first; clearing other's pointer below keeps the moved
    // one from being released twice.
    release();
    limits_ = other.limits_;
    key_ = std::move(other.key_);
    other.limits_ = nullptr;
  }
  return *this;
}

void ConnectionSlot::release() {
  if (!limits_) return;
  limits_->release(key_);
  limits_ = nullptr;
}

ConnectionLimits::Refusal ConnectionLimits::admit(const boost::asio::ip::address& address,
                                                  ConnectionSlot& slot) {
  std::string key = addressKey(address, config_.ipv6Prefix);
  std::lock_guard lock(mutex_);
  if (open_ >= config_.total) return Refusal::ServerFull;
  PerAddress& state = entry(key, Clock::now());
  if (state.open >= config_.perAddress) return Refusal::AddressFull;
  ++state.open;
  ++open_;
  // `slot` must come in empty: overwriting a held one would call release(), which locks mutex_
  // again.
  slot = ConnectionSlot(this, std::move(key));
  return Refusal::None;
}

bool ConnectionLimits::allowHandshake(const boost::asio::ip::address& address,
                                      Clock::time_point now) {
  const std::string key = addressKey(address, config_.ipv6Prefix);
  std::lock_guard lock(mutex_);
  PerAddress& state = entry(key, now);
  state.lastHandshake = now;
  return state.handshakes.take(now);
}

std::size_t ConnectionLimits::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void ConnectionLimits::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  --open_;
  if (auto it = addresses_.find(key); it != addresses_.end() && it->second.open > 0) {
    --it->second.open;
  }
}

ConnectionLimits::PerAddress& ConnectionLimits::entry(const std::string& key,
                                                      Clock::time_point now) {
  // Sweeping comes before the lookup, so it cannot erase the entry returned.
  forgetIdle(now);
  auto [it, added] =
      addresses_.try_emplace(key, PerAddress{0, config_.handshakesPerAddress.bucket(now), now});
  return it->second;
}

// An address with nothing open whose bucket has had a whole period to refill is as good as new.
void ConnectionLimits::forgetIdle(Clock::time_point now) {
  if (now < nextSweep_) return;
  const auto period = config_.handshakesPerAddress.period;
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    // With the default 5 s period, an entry whose last handshake was at 10 s can go in a sweep
    // after 15 s, unless connections are open.
    const bool idle = it->second.open == 0 && now - it->second.lastHandshake > period;
    it = idle ? addresses_.erase(it) : std::next(it);
  }
  nextSweep_ = now + period;
}

}  // namespace moravel::net

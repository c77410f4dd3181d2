/*
 * Decides whether a connection may join, send a request or have a signature checked, by taking
 * tokens from buckets kept per connection and per network. connect comes first: it stores the
 * network key through which the later calls reach the shared buckets. The allow methods turn a
 * denial into a verdict through refuse, so a connection that keeps being denied ends with Close.
 */
#include "signalling/abuse_limits.h"

#include <algorithm>
#include <iterator>

#include "base/network_key.h"

namespace moravel::signalling {

void AbuseLimits::connect(const std::string& connection, const std::string& address, Time now) {
  connections_.insert_or_assign(
      connection, PerConnection{base::networkKey(address, config_.ipv6Prefix),
                                config_.joinPerConnection.bucket(now),
                                config_.requestsPerConnection.bucket(now),
                                config_.refusalsPerConnection.bucket(now),
                                config_.failedRegistrationsPerConnection.bucket(now)});
}

void AbuseLimits::forget(const std::string& connection) {
  // The network's buckets stay, so reconnecting does not bring back a budget already spent.
  connections_.erase(connection);
}

AbuseLimits::Verdict AbuseLimits::allowJoin(const std::string& connection, Time now) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return Verdict::Allowed;
  PerConnection& state = it->second;
  // The connection's own bucket first, so one greedy connection does not drain its address's.
  if (!state.joins.take(now)) return refuse(state, now);
  if (!addressState(state.address, now).joins.take(now)) return refuse(state, now);
  return Verdict::Allowed;
}

AbuseLimits::Verdict AbuseLimits::allowRequest(const std::string& connection, Time now) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return Verdict::Allowed;
  if (it->second.requests.take(now)) return Verdict::Allowed;
  return refuse(it->second, now);
}

AbuseLimits::Verdict AbuseLimits::allowSignatureCheck(const std::string& connection, Time now) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return Verdict::Allowed;
  // failures is asked before signatureChecks, so a network held back for its failures spends no
  // checks meanwhile.
  PerAddress& address = addressState(it->second.address, now);
  // A network that keeps failing gets no more of the loop's time until its failures age out.
  if (!address.failures.ready(now) || !address.signatureChecks.take(now)) {
    return refuse(it->second, now);
  }
  return Verdict::Allowed;
}

AbuseLimits::Verdict AbuseLimits::registrationFailed(const std::string& connection, Time now) {
  auto it = connections_.find(connection);
  if (it == connections_.end()) return Verdict::Refused;
  // The result is not used: an empty network bucket closes nobody here, but makes
  // allowSignatureCheck refuse the whole network.
  addressState(it->second.address, now).failures.take(now);
  return it->second.failures.take(now) ? Verdict::Refused : Verdict::Close;
}

AbuseLimits::Verdict AbuseLimits::refuse(PerConnection& state, Time now) {
  // With the default of 20 a minute, twenty refusals at one moment give Refused and the next gives
  // Close.
  return state.refusals.take(now) ? Verdict::Refused : Verdict::Close;
}

AbuseLimits::PerAddress& AbuseLimits::addressState(const std::string& address, Time now) {
  // An address unused for its longest period has full buckets again, so it can be forgotten.
  const auto period =
      std::max({config_.joinPerAddress.period, config_.signatureChecksPerAddress.period,
                config_.failedRegistrationsPerAddress.period});
  // Sweeps at most once per period, 60 s by default. An entry last used at 0 s survives a sweep at
  // 60 s, since 60 > 60 is false, and goes at the next. Sweeping before the lookup keeps the
  // returned reference from being erased here.
  if (now >= nextSweep_) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
      it = now - it->second.lastUse > period ? addresses_.erase(it) : std::next(it);
    }
    nextSweep_ = now + period;
  }
  // An entry that exists keeps its buckets; the new ones are then discarded.
  auto it =
      addresses_
          .try_emplace(address, PerAddress{config_.joinPerAddress.bucket(now),
                                           config_.signatureChecksPerAddress.bucket(now),
                                           config_.failedRegistrationsPerAddress.bucket(now), now})
          .first;
  it->second.lastUse = now;
  return it->second;
}

}  // namespace moravel::signalling

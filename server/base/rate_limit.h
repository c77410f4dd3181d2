#pragma once

#include <chrono>

#include "base/token_bucket.h"

namespace moravel::base {

// "count actions per period", with bursts of up to count.
struct RateLimit {
  double count;
  std::chrono::seconds period;

  TokenBucket bucket(TokenBucket::Clock::time_point now) const {
    return TokenBucket(count / static_cast<double>(period.count()), count, now);
  }

  bool operator==(const RateLimit&) const = default;
};

}  // namespace moravel::base

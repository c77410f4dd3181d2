#pragma once

#include <algorithm>
#include <chrono>

namespace moravel::base {

// Allows `rate` actions per second on average and bursts of up to `burst`. The caller passes
// the time, so tests drive it without a clock.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(double rate, double burst, Clock::time_point now)
      : rate_(rate), burst_(burst), tokens_(burst), last_(now) {}

  // Takes one token if there is one.
  bool take(Clock::time_point now) {
    if (!ready(now)) return false;
    tokens_ -= 1.0;
    return true;
  }

  // Whether a token is there to take, without taking it.
  bool ready(Clock::time_point now) {
    const std::chrono::duration<double> elapsed = now - last_;
    last_ = now;
    tokens_ = std::min(burst_, tokens_ + std::max(0.0, elapsed.count()) * rate_);
    return tokens_ >= 1.0;
  }

 private:
  double rate_;
  double burst_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace moravel::base

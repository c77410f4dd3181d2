#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <unordered_set>

namespace moravel::base {

// Bytes waiting for slow readers over all connections, held against one limit. When a change
// takes the total past it, the account holding the most (the slowest reader) is told to shed
// what it holds; the next change past it, while that is still under way, picks the next one.
// Safe to use from several event loops at once.
class WriteBudget {
 public:
  explicit WriteBudget(std::size_t limit) : limit_(limit) {}

  class Account {
   public:
    // `shed` is called at most once, on whichever thread went over the limit: it must only
    // schedule the close on its own loop, never close there and then.
    Account(WriteBudget& budget, std::function<void()> shed);
    ~Account();
    Account(const Account&) = delete;
    Account& operator=(const Account&) = delete;

    // The bytes this connection now has waiting.
    void set(std::size_t bytes);

   private:
    friend class WriteBudget;
    WriteBudget& budget_;
    std::function<void()> shed_;
    std::atomic<std::size_t> bytes_{0};
    bool shedding_ = false;  // guarded by the budget's mutex
  };

  std::size_t total() const { return total_.load(std::memory_order_relaxed); }

 private:
  void shedLargest();

  const std::size_t limit_;
  std::atomic<std::size_t> total_{0};
  std::mutex mutex_;
  std::unordered_set<Account*> accounts_;
};

}  // namespace moravel::base

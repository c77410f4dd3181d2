/*
 * Each account reports its waiting bytes through set(), which moves the shared total by the
 * difference on atomics alone; growth past the limit leads to shedLargest(), which takes the mutex
 * to choose one account.
 */
#include "base/write_budget.h"

#include <algorithm>

namespace moravel::base {

WriteBudget::Account::Account(WriteBudget& budget, std::function<void()> shed)
    : budget_(budget), shed_(std::move(shed)) {
  std::lock_guard lock(budget_.mutex_);
  budget_.accounts_.insert(this);
}

WriteBudget::Account::~Account() {
  set(0);
  std::lock_guard lock(budget_.mutex_);
  budget_.accounts_.erase(this);
}

void WriteBudget::Account::set(std::size_t bytes) {
  const std::size_t before = bytes_.exchange(bytes, std::memory_order_relaxed);
  if (bytes == before) return;
  if (bytes < before) {
    budget_.total_.fetch_sub(before - bytes, std::memory_order_relaxed);
    return;
  }
  const std::size_t total =
      budget_.total_.fetch_add(bytes - before, std::memory_order_relaxed) + bytes - before;
  if (total > budget_.limit_) budget_.shedLargest();
}

void WriteBudget::shedLargest() {
  std::function<void()> shed;
  {
    std::lock_guard lock(mutex_);
    // What accounts already on their way out hold is as good as freed.
    std::size_t leaving = 0;
    Account* largest = nullptr;
    std::size_t most = 0;
    for (Account* account : accounts_) {
      const std::size_t bytes = account->bytes_.load(std::memory_order_relaxed);
      if (account->shedding_) {
        leaving += bytes;
      } else if (bytes > most) {
        most = bytes;
        largest = account;
      }
    }
    // min() keeps the subtraction from wrapping, as the counters may move between reads. With a
    // limit of 100, a total of 150 and 60 leaving, 90 remains and nobody is picked.
    if (!largest || total() - std::min(leaving, total()) <= limit_) return;
    largest->shedding_ = true;
    shed = std::move(largest->shed_);
  }
  // Runs with the mutex released, so other accounts can come and go meanwhile.
  if (shed) shed();
}

}  // namespace moravel::base

#include "net/loops.h"

namespace moravel::net {

namespace {
thread_local std::size_t tCurrentLoop = 0;
}  // namespace

std::size_t currentLoop() {
  return tCurrentLoop;
}

Loops::Loops(std::size_t count) {
  if (count == 0) count = 1;
  for (std::size_t i = 0; i < count; ++i) {
    // Each context is run by exactly one thread, so Asio may skip its internal locking.
    contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
    work_.push_back(boost::asio::make_work_guard(*contexts_.back()));
  }
}

void Loops::run() {
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < contexts_.size(); ++i) {
    threads.emplace_back([this, i] {
      tCurrentLoop = i;
      contexts_[i]->run();
    });
  }
  tCurrentLoop = 0;
  contexts_.front()->run();
  for (auto& thread : threads) thread.join();
}

void Loops::stop() {
  work_.clear();
  for (auto& context : contexts_) context->stop();
}

}  // namespace moravel::net

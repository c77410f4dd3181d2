#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace moravel::net {

// The service's event loops: one io_context per thread. A connection stays on the loop it was
// given for its whole life, so its state needs no lock; loop 0 also owns the shared state.
class Loops {
 public:
  explicit Loops(std::size_t count);

  std::size_t size() const { return contexts_.size(); }
  boost::asio::io_context& at(std::size_t index) { return *contexts_[index]; }
  // The loop that owns rooms and registrations.
  boost::asio::io_context& owner() { return *contexts_.front(); }

  // Runs loop 0 on the calling thread and the others on threads of their own; returns once
  // all have stopped.
  void run();
  void stop();

 private:
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
  // Keeps the other loops running while they have nothing to do yet.
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
};

// The index of the loop running on this thread; 0 outside any loop.
std::size_t currentLoop();

}  // namespace moravel::net

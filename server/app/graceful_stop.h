#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>

#include "net/loops.h"

namespace moravel::app {

// On SIGINT or SIGTERM: runs closeAll, gives the close packets a moment to leave, then stops
// the loops. Lives until the loops have stopped.
class GracefulStop {
 public:
  // Connections stay open this long after they were told to close.
  static constexpr std::chrono::milliseconds kGrace{200};

  GracefulStop(net::Loops& loops, std::function<void()> closeAll);

 private:
  void onSignal(boost::system::error_code error);

  net::Loops& loops_;
  std::function<void()> closeAll_;
  boost::asio::signal_set signals_;
  boost::asio::steady_timer grace_;
};

}  // namespace moravel::app

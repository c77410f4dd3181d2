/*
 * Chains two waits on the owner loop, first for a signal and then for the grace timer, so closeAll
 * runs there while the loops can still send.
 */
#include "app/graceful_stop.h"

#include <csignal>

#include "base/log.h"

namespace moravel::app {

GracefulStop::GracefulStop(net::Loops& loops, std::function<void()> closeAll)
    : loops_(loops),
      closeAll_(std::move(closeAll)),
      signals_(loops.owner(), SIGINT, SIGTERM),
      grace_(loops.owner()) {
  signals_.async_wait([this](boost::system::error_code error, int) { onSignal(error); });
}

void GracefulStop::onSignal(boost::system::error_code error) {
  // A cancelled wait also ends up here, with an error, and must not start a shutdown.
  if (error) return;
  base::logInfo("shutting down");
  closeAll_();
  grace_.expires_after(kGrace);
  grace_.async_wait([this](boost::system::error_code) { loops_.stop(); });
}

}  // namespace moravel::app

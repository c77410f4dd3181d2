#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>

namespace moravel::net {

// Makes the kernel end the connection once data it sent has waited unacknowledged (or behind
// a closed receive window) for `timeout`. A client that stops reading otherwise keeps its
// connection, and the bytes queued for it, for as long as it answers the kernel's probes, also
// after the service has let the socket go.
void limitUnreadTime(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout);

}  // namespace moravel::net

#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <string>

#include "net/connection_limits.h"

namespace moravel::net {

// A plain HTTP connection on its way to the loop that holds the session its request names,
// with the request already read.
struct Handover {
  boost::asio::ip::tcp::socket::native_handle_type fd;
  boost::asio::ip::tcp protocol;
  std::string buffered;  // bytes read past the request
  boost::beast::http::request<boost::beast::http::string_body> request;
  bool bodyTooLarge = false;
  ConnectionSlot slot;  // the connection's place under the caps, which goes with it
};

}  // namespace moravel::net

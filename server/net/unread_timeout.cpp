#include "net/unread_timeout.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace moravel::net {

void limitUnreadTime(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout) {
  const unsigned int ms = static_cast<unsigned int>(timeout.count());
  // A socket that is already gone has nothing left to bound.
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_USER_TIMEOUT, &ms, sizeof ms);
}

}  // namespace moravel::net

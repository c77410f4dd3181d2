#pragma once

#include <span>

namespace moravel::net {

// The calling thread's read buffer: a connection reads whatever is waiting into it and keeps
// only an incomplete tail for itself, so one read takes many frames without every connection
// holding a buffer of this size.
std::span<char> loopReadBuffer();

}  // namespace moravel::net

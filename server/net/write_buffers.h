#pragma once

#include <string>

namespace moravel::net {

// The calling thread's spare write buffers. A connection holds a buffer only while it has bytes
// to write and gives it back once they are out, so an idle connection holds none, and a busy
// one takes a buffer that already has room instead of allocating one.
std::string takeWriteBuffer();
// Clears buffer and keeps it for the next taker, unless it is too large to be worth keeping
// or enough are kept already. buffer is left empty and without storage.
void giveBackWriteBuffer(std::string& buffer);

}  // namespace moravel::net

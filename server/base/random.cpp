/*
 * Draws random bytes through OpenSSL and builds ids from them, ending the process if the generator
 * fails.
 */
#include "base/random.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace moravel::base {

void randomBytes(unsigned char* out, std::size_t count) {
  if (RAND_bytes(out, static_cast<int>(count)) != 1) {
    // Guessable ids would let one client take over another's session: stop instead.
    std::cerr << "fatal: the random generator failed\n";
    std::abort();
  }
}

unsigned char randomByte() {
  unsigned char b = 0;
  randomBytes(&b, 1);
  return b;
}

std::string randomId() {
  constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  unsigned char bytes[20];
  randomBytes(bytes, sizeof bytes);
  std::string id;
  // The alphabet has 64 characters and 256 is a multiple of 64, so the low six bits pick each one
  // equally often.
  for (unsigned char b : bytes) id += kChars[b & 63];
  return id;
}

}  // namespace moravel::base

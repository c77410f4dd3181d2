#pragma once

#include <cstddef>
#include <string>

namespace moravel::base {

// Bytes from the operating system's cryptographically secure generator (through OpenSSL).
void randomBytes(unsigned char* out, std::size_t count);
unsigned char randomByte();
// 20 URL-safe characters (120 random bits): session and connection ids.
std::string randomId();

}  // namespace moravel::base

#include "signalling/room_code.h"

namespace moravel::signalling {

std::string makeRoomCode(const ByteSource& nextByte) {
  // Bytes at or above the largest multiple of the alphabet size are redrawn, so no
  // character is more likely than another.
  constexpr unsigned kLimit = 256 / kRoomCodeAlphabet.size() * kRoomCodeAlphabet.size();
  std::string code;
  while (code.size() < kRoomCodeLength) {
    const unsigned b = nextByte();
    if (b >= kLimit) continue;
    code += kRoomCodeAlphabet[b % kRoomCodeAlphabet.size()];
  }
  return code;
}

std::string normaliseRoomCode(std::string_view text) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool isRoomCode(std::string_view code) {
  return code.size() == kRoomCodeLength &&
         code.find_first_not_of(kRoomCodeAlphabet) == std::string_view::npos;
}

}  // namespace moravel::signalling

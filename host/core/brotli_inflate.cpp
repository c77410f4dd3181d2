/*
 * Decompresses a Brotli stream held in memory through a fixed stack buffer, so the result grows
 * only as decoded data arrives and each piece is measured against the limit first.
 */
#include "core/brotli_inflate.h"

#include <brotli/decode.h>

#include <memory>

namespace moravel {

std::optional<std::string> brotliInflate(std::string_view stored, std::size_t maxSize) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::string out;
  auto* next_in = reinterpret_cast<const uint8_t*>(stored.data());
  std::size_t available_in = stored.size();
  uint8_t buffer[16384];
  for (;;) {
    uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    const std::size_t produced = sizeof buffer - available_out;
    // Tested before the append, so `out` never exceeds maxSize. With maxSize 20000, a first pass
    // of 16384 bytes fits and a second of 3617 would make 20001 and is refused; exactly 20000
    // passes.
    if (out.size() + produced > maxSize) return std::nullopt;
    out.append(reinterpret_cast<const char*>(buffer), produced);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // The decoder stops at the end of the stream, so input left over here lies behind it.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole input was offered from the start, so a request for more cannot be met.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace moravel

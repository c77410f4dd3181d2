#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "net/ws_frame.h"

namespace moravel::net::ws {

// What the frames of a client's byte stream carry.
class FrameEvents {
 public:
  virtual ~FrameEvents() = default;
  // A whole message; the view lives until the handler returns. False stops reading.
  virtual bool onMessage(std::string_view data, bool binary) = 0;
  virtual void onPing(std::string_view payload) = 0;
};

// Turns the bytes a client sends into messages: checks each frame as RFC 6455 asks of a server,
// unmasks it in place, joins fragments and keeps an incomplete frame for the next bytes. No
// sockets, so it is tested and fuzzed alone.
class FrameReader {
 public:
  enum class Result {
    More,     // every complete frame was handled; more bytes are welcome
    Stopped,  // a message handler asked to stop
    Closed,   // the client sent a close frame
    Failed,   // the stream broke the protocol: close with failure()
  };

  explicit FrameReader(std::size_t maxMessage) : maxMessage_(maxMessage) {}

  // Handles the bytes (which it may change) as the continuation of everything fed before.
  Result feed(char* data, std::size_t size, FrameEvents& events);
  CloseCode failure() const { return failure_; }
  // Bytes held between calls: an incomplete frame and the fragments of an unfinished message.
  std::size_t held() const { return partial_.size() + message_.size(); }

 private:
  Result parse(char* data, std::size_t size, std::size_t& consumed, FrameEvents& events);
  Result deliver(std::string_view data, FrameEvents& events);
  Result fail(CloseCode code);

  std::size_t maxMessage_;
  std::string partial_;  // bytes of a frame not complete yet
  std::string message_;  // unmasked fragments of a message not finished yet
  bool inMessage_ = false;
  bool binary_ = false;
  CloseCode failure_ = CloseCode::ProtocolError;
};

}  // namespace moravel::net::ws

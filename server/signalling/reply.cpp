/*
 * Builds the JSON answer to a request and hands it to the sink. ok and refuse both end in send,
 * which drops whatever comes after the first answer.
 */
#include "signalling/reply.h"

namespace moravel::signalling {

std::string_view refusalCode(Refusal refusal) {
  switch (refusal) {
    case Refusal::BadRequest:
      return "bad-request";
    case Refusal::NotRegistered:
      return "not-registered";
    case Refusal::Offline:
      return "offline";
    case Refusal::NoSuchRoom:
      return "no-such-room";
    case Refusal::IdentityTaken:
      return "identity-taken";
    case Refusal::BadSignature:
      return "bad-signature";
    case Refusal::RateLimited:
      return "rate-limited";
    case Refusal::Unavailable:
      return "unavailable";
    case Refusal::RoomFull:
      return "room-full";
  }
  return "bad-request";
}

void Reply::ok(Json fields) {
  Json answer = Json::object();
  answer["ok"] = true;
  answer.update(fields);
  send(std::move(answer));
}

void Reply::refuse(Refusal refusal) {
  // send checks this too, but here it keeps the hook from hearing of a refusal that is not sent.
  if (answered_) return;
  if (onRefusal_) onRefusal_(refusal);
  Json answer = Json::object();
  answer["ok"] = false;
  answer["error"] = refusalCode(refusal);
  send(std::move(answer));
}

void Reply::send(Json answer) {
  if (answered_) return;
  // Set before the sink runs, so a sink that answers again through this reply is ignored.
  answered_ = true;
  if (sink_) sink_(std::move(answer));
}

}  // namespace moravel::signalling

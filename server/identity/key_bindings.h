#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace moravel::identity {

// Trust on first use: each identifier belongs to the first public key that proved it, for good.
//
// A store may answer at once or later (a network store answers when its server does), but
// always on the loop that asked, and never after the store is gone.
class KeyBindings {
 public:
  // The key bound to an identifier, nullopt when none is; an empty key when the store cannot be
  // read just now, so that no registration gets through unchecked.
  using KeyAnswer = std::function<void(std::optional<std::string> key)>;
  // False when the binding could not be recorded.
  using BindAnswer = std::function<void(bool recorded)>;

  virtual ~KeyBindings() = default;
  virtual void keyOf(const std::string& userId, KeyAnswer answer) = 0;
  // Binds an unbound identifier to `key`; a bound one keeps its key, and the answer is true
  // only when the identifier is bound to `key` afterwards.
  virtual void bind(const std::string& userId, const std::string& key, BindAnswer answer) = 0;
};

// A store on this machine, fast enough to answer within the call.
class ImmediateKeyBindings : public KeyBindings {
 public:
  virtual std::optional<std::string> find(const std::string& userId) = 0;
  virtual bool record(const std::string& userId, const std::string& key) = 0;

  void keyOf(const std::string& userId, KeyAnswer answer) final { answer(find(userId)); }
  void bind(const std::string& userId, const std::string& key, BindAnswer answer) final {
    const bool recorded = record(userId, key);
    answer(recorded && find(userId) == key);
  }
};

// For a server without a state folder: the bindings last as long as the process.
class MemoryKeyBindings : public ImmediateKeyBindings {
 public:
  std::optional<std::string> find(const std::string& userId) override {
    auto it = keys_.find(userId);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }
  bool record(const std::string& userId, const std::string& key) override {
    keys_.try_emplace(userId, key);
    return true;
  }

 private:
  std::unordered_map<std::string, std::string> keys_;
};

}  // namespace moravel::identity

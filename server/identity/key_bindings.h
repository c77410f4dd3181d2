#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace moravel::identity {

// Trust on first use: each identifier belongs to the first public key that proved it, for good.
class KeyBindings {
 public:
  virtual ~KeyBindings() = default;
  // The key bound to userId; an empty key when the store cannot be read just now, so that no
  // registration gets through unchecked.
  virtual std::optional<std::string> keyOf(const std::string& userId) = 0;
  // Binds an unbound identifier to `key`; a bound one keeps its key. False when the binding
  // could not be recorded.
  virtual bool bind(const std::string& userId, const std::string& key) = 0;
};

// For a server without a state folder: the bindings last as long as the process.
class MemoryKeyBindings : public KeyBindings {
 public:
  std::optional<std::string> keyOf(const std::string& userId) override {
    auto it = keys_.find(userId);
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }
  bool bind(const std::string& userId, const std::string& key) override {
    keys_.try_emplace(userId, key);
    return true;
  }

 private:
  std::unordered_map<std::string, std::string> keys_;
};

}  // namespace moravel::identity

#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace moravel {

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Runs `task` on a new thread with a stack of `stackSize` bytes and waits for it to finish.
// Returns the system's error text when the thread cannot be created.
std::optional<std::string> runOnThreadWithStack(std::size_t stackSize, const char* name,
                                                const std::function<void()>& task);

}  // namespace moravel

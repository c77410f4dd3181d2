#pragma once

#include <map>
#include <string>
#include <string_view>

namespace moravel::eio {

struct Target {
  std::string path;
  std::map<std::string, std::string> query;  // first occurrence of each name, percent-decoded

  const std::string* get(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
  }
};

// Splits a request target ("/socket.io/?EIO=4&transport=polling") into path and query.
Target parseTarget(std::string_view target);

}  // namespace moravel::eio

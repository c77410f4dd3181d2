#include "app/context_thread.h"

#include <pthread.h>

#include <cstring>

namespace moravel {
namespace {

struct ThreadStart {
  const std::function<void()>* task;
  const char* name;
};

void* threadMain(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  pthread_setname_np(pthread_self(), start->name);
  (*start->task)();
  return nullptr;
}

std::string errorText(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::optional<std::string> runOnThreadWithStack(std::size_t stackSize, const char* name,
                                                const std::function<void()>& task) {
  pthread_attr_t attr;
  if (const int rc = pthread_attr_init(&attr); rc != 0) return errorText(rc);
  if (const int rc = pthread_attr_setstacksize(&attr, stackSize); rc != 0) {
    pthread_attr_destroy(&attr);
    return errorText(rc);
  }
  ThreadStart start{&task, name};
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, threadMain, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return errorText(rc);
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace moravel

/*
 * Runs one task on a new thread with a stack size set by the caller, through the Win32 or the
 * POSIX calls. A ThreadStart on the caller's stack travels through the thread's void pointer to
 * threadMain, which runs the task. The caller blocks until the thread ends, which keeps that
 * borrowed record valid.
 */
#include "app/context_thread.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace moravel {
namespace {

struct ThreadStart {
  const std::function<void()>* task;
  const char* name;
};

#ifdef _WIN32

DWORD WINAPI threadMain(LPVOID arg) {
  auto* start = static_cast<ThreadStart*>(arg);
  (*start->task)();
  return 0;
}

std::string errorText(DWORD code) {
  return "Windows error " + std::to_string(code) + " (os error " + std::to_string(code) + ")";
}

#else

void* threadMain(void* arg) {
  auto* start = static_cast<ThreadStart*>(arg);
#ifdef __APPLE__
  // macOS can name only the calling thread, so the naming happens in here and not in the creator.
  pthread_setname_np(start->name);
#else
  // Linux takes at most 15 characters; a longer name is refused and the thread simply keeps its
  // old one.
  pthread_setname_np(pthread_self(), start->name);
#endif
  (*start->task)();
  return nullptr;
}

std::string errorText(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

#endif

}  // namespace

std::optional<std::string> runOnThreadWithStack(std::size_t stackSize, const char* name,
                                                const std::function<void()>& task) {
  ThreadStart start{&task, name};
#ifdef _WIN32
  // With this flag stackSize is the reserved address space; without it, it would be the initially
  // committed size.
  HANDLE thread = CreateThread(nullptr, stackSize, threadMain, &start,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return errorText(GetLastError());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return std::nullopt;
#else
  pthread_attr_t attr;
  // The pthread calls return their error code and do not set errno, so rc goes straight to
  // errorText.
  if (const int rc = pthread_attr_init(&attr); rc != 0) return errorText(rc);
  if (const int rc = pthread_attr_setstacksize(&attr, stackSize); rc != 0) {
    pthread_attr_destroy(&attr);
    return errorText(rc);
  }
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, threadMain, &start);
  pthread_attr_destroy(&attr);
  if (rc != 0) return errorText(rc);
  pthread_join(thread, nullptr);
  return std::nullopt;
#endif
}

}  // namespace moravel

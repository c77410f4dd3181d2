/*
 * Runs one hiredis async connection on an asio loop and keeps it alive. Watcher turns hiredis's
 * wishes to read or write into one-shot socket waits, and the static callbacks find their way back
 * to the object through the context's data or the pointer given with a command. Each failed
 * attempt or lost connection leads to retryLater() and from there to connect() again, with a fresh
 * context and Watcher. Commands are refused rather than queued while the connection is down, so
 * callers must handle that themselves.
 */
#include "cluster/redis_connection.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/log.h"

namespace moravel::cluster {

namespace asio = boost::asio;

namespace {
constexpr auto kRetryInterval = std::chrono::milliseconds(500);
}  // namespace

// Waits on the connection's socket for hiredis: the socket belongs to hiredis, which closes
// it, so the descriptor is released, never closed, when hiredis cleans up.
struct RedisConnection::Watcher : std::enable_shared_from_this<Watcher> {
  Watcher(asio::io_context& io, redisAsyncContext* context)
      : socket(io, context->c.fd), context(context) {}

  // At most one read wait is outstanding, however often hiredis asks. The handler's shared_ptr
  // keeps the Watcher alive while hiredis reads, which may free the context and so call detach();
  // armRead() then finds a null context and stops.
  void armRead() {
    if (!context || !wantRead || readPending) return;
    readPending = true;
    socket.async_wait(asio::posix::descriptor_base::wait_read,
                      [self = shared_from_this()](boost::system::error_code ec) {
                        self->readPending = false;
                        if (ec || !self->context || !self->wantRead) return;
                        redisAsyncHandleRead(self->context);
                        self->armRead();
                      });
  }

  void armWrite() {
    if (!context || !wantWrite || writePending) return;
    writePending = true;
    socket.async_wait(asio::posix::descriptor_base::wait_write,
                      [self = shared_from_this()](boost::system::error_code ec) {
                        self->writePending = false;
                        if (ec || !self->context || !self->wantWrite) return;
                        redisAsyncHandleWrite(self->context);
                        self->armWrite();
                      });
  }

  void detach() {
    context = nullptr;
    // Cancels the waits; the descriptor stays open for hiredis to close.
    socket.release();
  }

  static Watcher& of(void* data) { return *static_cast<Watcher*>(data); }
  static void addRead(void* data) {
    of(data).wantRead = true;
    of(data).armRead();
  }
  static void delRead(void* data) { of(data).wantRead = false; }
  static void addWrite(void* data) {
    of(data).wantWrite = true;
    of(data).armWrite();
  }
  static void delWrite(void* data) { of(data).wantWrite = false; }
  static void cleanup(void* data) { of(data).detach(); }

  asio::posix::stream_descriptor socket;
  redisAsyncContext* context;
  bool wantRead = false;
  bool wantWrite = false;
  bool readPending = false;
  bool writePending = false;
};

RedisConnection::RedisConnection(asio::io_context& io, RedisAddress address, std::string name)
    : io_(io), address_(std::move(address)), name_(std::move(name)), retry_(io) {}

RedisConnection::~RedisConnection() {
  // Expires the weak_ptr held by commandWithin() before the context is freed, so the null answers
  // given out below do not reach its handlers; those of plain command() calls still run.
  lifetime_.reset();
  stopping_ = true;
  onUp_ = nullptr;
  onDown_ = nullptr;
  onPush_ = nullptr;
  retry_.cancel();
  if (context_) {
    // Answers still awaited are given null; the disconnect callback sees stopping_.
    redisAsyncContext* context = context_;
    context_ = nullptr;
    redisAsyncFree(context);
  }
}

void RedisConnection::start() {
  connect();
}

void RedisConnection::connect() {
  if (stopping_) return;
  context_ = redisAsyncConnect(address_.host.c_str(), address_.port);
  if (!context_ || context_->err) {
    // The reason is text inside the context, so it is logged before the context is freed.
    lost(context_ ? context_->errstr : "out of memory");
    if (context_) redisAsyncFree(context_);
    context_ = nullptr;
    retryLater();
    return;
  }
  context_->data = this;
  // Must come before the connect callback is set: hiredis starts waiting for the socket to become
  // writable at that point and needs the event hooks for it.
  attach();
  redisAsyncSetConnectCallback(context_, &RedisConnection::connected);
  redisAsyncSetDisconnectCallback(context_, &RedisConnection::disconnected);
}

void RedisConnection::attach() {
  watcher_ = std::make_shared<Watcher>(io_, context_);
  // A raw pointer: watcher_ owns the Watcher, and waits still pending hold their own share when a
  // reconnect replaces it.
  context_->ev.data = watcher_.get();
  context_->ev.addRead = &Watcher::addRead;
  context_->ev.delRead = &Watcher::delRead;
  context_->ev.addWrite = &Watcher::addWrite;
  context_->ev.delWrite = &Watcher::delWrite;
  context_->ev.cleanup = &Watcher::cleanup;
}

void RedisConnection::connected(const redisAsyncContext* context, int status) {
  auto& self = *static_cast<RedisConnection*>(context->data);
  if (status != REDIS_OK) {
    // hiredis frees the context after this returns.
    self.context_ = nullptr;
    self.lost(context->errstr);
    self.retryLater();
    return;
  }
  const std::string where = self.address_.host + ":" + std::to_string(self.address_.port);
  base::logInfo("redis " + self.name_ + ": " +
               (self.everUp_ ? "connection to " + where + " is back" : "connected to " + where));
  self.up_ = true;
  self.everUp_ = true;
  self.reportedLoss_ = false;
  // Goes out ahead of whatever onUp_ sends, so those commands already run in the chosen database.
  // command() needs up_, which is why it is set first.
  if (self.address_.database != 0) self.command({"SELECT", std::to_string(self.address_.database)});
  if (self.onUp_) self.onUp_();
}

void RedisConnection::disconnected(const redisAsyncContext* context, int status) {
  auto& self = *static_cast<RedisConnection*>(context->data);
  // Cleared before onDown_ runs, because hiredis frees the context itself after this callback and
  // command() must refuse by then.
  self.context_ = nullptr;
  if (self.stopping_) return;
  const bool wasUp = self.up_;
  self.up_ = false;
  self.lost(status == REDIS_OK ? "closed" : context->errstr);
  if (wasUp && self.onDown_) self.onDown_();
  self.retryLater();
}

// Logs once per outage: the retries every 500 ms stay silent until connected() clears
// reportedLoss_.
void RedisConnection::lost(const std::string& why) {
  if (reportedLoss_) return;
  reportedLoss_ = true;
  base::logInfo("redis " + name_ + ": " + (everUp_ ? "lost the connection" : "cannot connect") +
               " (" + why + "); trying again every " + std::to_string(kRetryInterval.count()) +
               " ms");
}

void RedisConnection::retryLater() {
  if (stopping_) return;
  retry_.expires_after(kRetryInterval);
  retry_.async_wait([this](boost::system::error_code ec) {
    if (!ec) connect();
  });
}

// False means the command was not taken and the handler will not be called. After true, the
// handler runs once, with null if the connection goes before the answer. hiredis copies the
// arguments into its output buffer, so args need not outlive the call.
bool RedisConnection::command(const std::vector<std::string>& args, ReplyHandler handler) {
  if (!up_ || !context_) return false;
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  for (const auto& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  // Ownership passes to hiredis as a plain pointer and is taken back in replied(), or here if the
  // command is refused.
  auto* owned = handler ? new ReplyHandler(std::move(handler)) : nullptr;
  const int status =
      redisAsyncCommandArgv(context_, owned ? &RedisConnection::replied : nullptr, owned,
                            static_cast<int>(args.size()), argv.data(), lengths.data());
  if (status != REDIS_OK) {
    delete owned;
    return false;
  }
  return true;
}

// Whichever comes first, the answer or the timeout, is handled; the other is ignored.
void RedisConnection::commandWithin(const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout, ReplyHandler handler) {
  struct Pending {
    ReplyHandler handle;
    asio::steady_timer timer;
  };
  auto pending = std::make_shared<Pending>(Pending{std::move(handler), asio::steady_timer(io_)});
  auto finish = [pending, alive = std::weak_ptr<int>(lifetime_)](const redisReply* reply) {
    // An empty handle means the other outcome came first. This also covers a timer that had
    // already expired when cancel() was called, whose wait still completes without an error.
    if (!pending->handle || alive.expired()) return;
    ReplyHandler handle = std::move(pending->handle);
    pending->handle = nullptr;
    pending->timer.cancel();
    handle(reply);
  };
  // When refused, the handler runs with null before commandWithin() returns. A timeout, by
  // contrast, does not withdraw the command: Redis may still carry it out.
  if (!command(args, finish)) return finish(nullptr);
  pending->timer.expires_after(timeout);
  pending->timer.async_wait([finish](boost::system::error_code ec) {
    if (!ec) finish(nullptr);
  });
}

// command() just fills hiredis's output buffer, which is normally written when the loop next finds
// the socket writable; this writes at once, and what does not fit waits for that.
void RedisConnection::sendNow() {
  // Inside one of this connection's own callbacks hiredis writes once the callback returns.
  if (!up_ || !context_ || (context_->c.flags & REDIS_IN_CALLBACK)) return;
  redisAsyncHandleWrite(context_);
}

// One callback serves every channel: hiredis calls pushed() for each channel's confirmation and
// again for each message. True means the request was queued, not that Redis has confirmed it.
bool RedisConnection::subscribe(const std::vector<std::string>& channels) {
  if (!up_ || !context_) return false;
  std::vector<const char*> argv{"SUBSCRIBE"};
  std::vector<std::size_t> lengths{9};
  for (const auto& channel : channels) {
    argv.push_back(channel.data());
    lengths.push_back(channel.size());
  }
  return redisAsyncCommandArgv(context_, &RedisConnection::pushed, this,
                               static_cast<int>(argv.size()), argv.data(),
                               lengths.data()) == REDIS_OK;
}

void RedisConnection::replied(redisAsyncContext*, void* reply, void* handler) {
  std::unique_ptr<ReplyHandler> owned(static_cast<ReplyHandler*>(handler));
  (*owned)(static_cast<const redisReply*>(reply));
}

void RedisConnection::pushed(redisAsyncContext*, void* reply, void* self) {
  auto& connection = *static_cast<RedisConnection*>(self);
  // A null reply comes when the context is torn down; onDown_ reports that instead.
  if (!reply || !connection.onPush_) return;
  connection.onPush_(*static_cast<const redisReply*>(reply));
}

}  // namespace moravel::cluster

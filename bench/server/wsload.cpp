// A light load generator for the signalling server: N WebSocket-only Socket.IO clients on one
// thread, written by hand so that the server, not the generator, is the bottleneck. Clients are
// grouped in rooms; each room's creator sends 1 KB offers to the other members, who answer each
// one. Prints one JSON line: relayed events, latency percentiles and the server's CPU time and
// memory (read from /proc for --pid).
//
//   moravel-wsload --port P[,P...] --pid PID[,PID...] --clients N [--room 4] [--seconds 10]
//                  [--placement member|room] [--payload BYTES]
//                  (--inflight K | --rate OFFERS_PER_SECOND | --flood K)
//
// --flood K makes the server, not the generator, do most of the work per event. Each creator
// keeps K pre-built offers of --payload bytes in flight to each member; a member counts each
// offer as its header arrives, skips its bytes unread and sends back a pre-built answer with an
// empty description, which lets the creator send the pair's next offer. With large payloads
// (--payload 32768) the server unmasks, checks and copies every offer while the generator only
// moves bytes; the answers keep the load closed, so no queue in the server grows without bound
// when the generator falls behind. Only the offers count as events; the answers' work is in
// the server's CPU per event. Latency is not measured in this mode.
//
// With several ports (instances of a cluster) the clients are spread over them: one member after
// another ("member": a room's members sit on different instances), or one room after another
// ("room": each room within one instance). The CPU and memory are those of all --pid together.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::vector<unsigned short> ports;
  std::vector<int> pids;
  bool roomPlacement = false;
  int clients = 100;
  int room = 4;
  double seconds = 10;
  int inflight = 0;  // offers kept in flight per (creator, member) pair
  double rate = 0;   // or offers per second over all pairs
  int flood = 0;  // or K pre-built large offers in flight per pair, with empty answers
  std::size_t payload = 1024;  // bytes of each offer's and answer's description
};

double ownCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long long nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

// A client's text frame, masked with a zero key (which leaves the bytes as they are).
void appendFrame(std::string& out, std::string_view text) {
  out += static_cast<char>(0x81);
  if (text.size() < 126) {
    out += static_cast<char>(0x80 | text.size());
  } else if (text.size() <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(text.size() >> 8);
    out += static_cast<char>(text.size() & 0xFF);
  } else {
    std::fprintf(stderr, "message too large\n");
    std::exit(1);
  }
  out.append(4, '\0');
  out.append(text);
}

struct ProcStats {
  double cpuSeconds = 0;
  long rssKb = 0;
};

ProcStats procStats(int pid);

// The processes' figures summed.
ProcStats procStats(const std::vector<int>& pids) {
  ProcStats total;
  for (int pid : pids) {
    const ProcStats one = procStats(pid);
    total.cpuSeconds += one.cpuSeconds;
    total.rssKb += one.rssKb;
  }
  return total;
}

ProcStats procStats(int pid) {
  ProcStats stats;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 0; i < 13 && rest >> field; ++i) {
    if (i == 11) utime = std::stoull(field);
    if (i == 12) stime = std::stoull(field);
  }
  stats.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) stats.rssKb = std::stol(line.substr(6));
  }
  return stats;
}

class Load;

// One client: the upgrade, Engine.IO/Socket.IO by hand, masked frames with a zero key.
class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(asio::io_context& io, Load& load, int index) : socket_(io), load_(load), index_(index) {}

  void start(unsigned short port);
  void sendText(std::string_view text);
  // From now on: count the large frames that arrive instead of reading them and answer each
  // with answerFrame. offerFrame is what the pair's creator sends this member.
  void flood(std::string offerFrame, std::string answerFrame);
  void sendFrame(std::string_view frame);
  const std::string& offerFrame() const { return offerFrame_; }
  const std::string& sid() const { return sid_; }
  int index() const { return index_; }

 private:
  void doRead();
  void onBytes(std::size_t n);
  void countFrames(const char* data, std::size_t n);
  void onMessage(std::string_view text);
  void flush();
  void drop();

  tcp::socket socket_;
  bool dead_ = false;
  Load& load_;
  int index_;
  bool upgraded_ = false;
  std::string in_;
  std::string out_, next_;
  bool writing_ = false;
  char buffer_[65536];
  std::string sid_;
  bool flooding_ = false;
  std::string offerFrame_, answerFrame_;
  std::string header_;    // an incomplete frame header, while counting
  std::string small_;     // a small frame's payload, while counting
  std::size_t skip_ = 0;  // payload bytes of the current frame still to come
  bool skipping_ = false;  // the current frame is counted; its payload is skipped
};

class Load {
 public:
  Load(asio::io_context& io, Options options) : io_(io), options_(options), timer_(io) {}

  void run() {
    for (int i = 0; i < options_.clients; ++i) {
      clients_.push_back(std::make_shared<Client>(io_, *this, i));
    }
    codes_.resize(clients_.size());
    startedAt_ = Clock::now();
    base_ = procStats(options_.pids);
    connectNext();
    io_.run();
  }

  // Events from clients.
  // A member joins once both it is connected and its room exists, whichever comes last.
  void onConnected(Client& client) {
    ++connected_;
    if (isCreator(client)) {
      client.sendText("42[\"create-room\"]");
    } else if (const auto& code = codes_[creatorOf(client)]; !code.empty()) {
      join(client, code);
    }
    connectNext();
  }

  void onRoomCreated(Client& creator, std::string_view code) {
    codes_[creator.index()] = std::string(code);
    ++joined_;
    for (int m = creator.index() + 1; m < creator.index() + options_.room && m < options_.clients;
         ++m) {
      if (!clients_[m]->sid().empty()) join(*clients_[m], code);
    }
    maybeStartRelay();
  }

  void join(Client& member, std::string_view code) {
    member.sendText("42[\"join-room\",\"" + std::string(code) + "\"]");
  }

  void onDropped() {
    ++dropped_;
    // One that drops before joining must not hold the relay phase back.
    if (!relayStarted_) onJoined();
  }

  void onJoined() {
    ++joined_;
    maybeStartRelay();
  }

  void onOffer(Client& member, std::string_view from, long long sentAt) {
    if (options_.flood) return onFloodDelivered();
    record(sentAt);
    if (!running_) return;
    member.sendText(answerFor(from));
  }

  void onFloodDelivered() {
    if (running_) ++delivered_;
  }

  void onFloodAnswer(Client& creator, std::string_view from) {
    if (!running_) return;
    const auto member = indexOfSid_.find(std::string(from));
    if (member != indexOfSid_.end()) creator.sendFrame(clients_[member->second]->offerFrame());
  }

  // A large frame: one the server relayed, while flooding.
  bool isRelayed(std::size_t payloadBytes) const { return payloadBytes >= options_.payload; }

  void onAnswer(Client& creator, std::string_view from, long long sentAt) {
    if (options_.flood) return onFloodAnswer(creator, from);
    record(sentAt);
    if (!running_ || options_.inflight == 0) return;
    creator.sendText(offerFor(from));
  }

  bool isCreator(const Client& client) const { return client.index() % options_.room == 0; }
  int creatorOf(const Client& client) const { return client.index() - client.index() % options_.room; }

 private:
  void connectNext() {
    // A few handshakes at a time.
    while (nextConnect_ < options_.clients && nextConnect_ - connected_ < 50) {
      const int index = nextConnect_++;
      clients_[index]->start(portOf(index));
    }
  }

  unsigned short portOf(int index) const {
    const int slot = options_.roomPlacement ? index / options_.room : index;
    return options_.ports[static_cast<std::size_t>(slot) % options_.ports.size()];
  }

  void maybeStartRelay() {
    if (joined_ < options_.clients || relayStarted_) return;
    relayStarted_ = true;
    connectSeconds_ = std::chrono::duration<double>(Clock::now() - startedAt_).count();
    // Let the join traffic settle before the memory reading.
    timer_.expires_after(std::chrono::milliseconds(500));
    timer_.async_wait([this](boost::system::error_code) { startRelay(); });
  }

  void startRelay() {
    connectedStats_ = procStats(options_.pids);
    for (int c = 0; c < options_.clients; c += options_.room) {
      for (int m = c + 1; m < c + options_.room && m < options_.clients; ++m) {
        pairs_.emplace_back(c, m);
      }
    }
    running_ = true;
    before_ = procStats(options_.pids);
    ownBefore_ = ownCpuSeconds();
    relayStart_ = Clock::now();
    if (options_.flood) {
      startFlood();
    } else if (options_.inflight > 0) {
      for (auto [c, m] : pairs_) {
        for (int k = 0; k < options_.inflight; ++k) {
          clients_[c]->sendText(offerFor(clients_[m]->sid()));
        }
      }
    } else {
      tick();
    }
    auto stop = std::make_shared<asio::steady_timer>(io_);
    stop->expires_after(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options_.seconds)));
    stop->async_wait([this, stop](boost::system::error_code) { finish(); });
  }

  // Every offer and answer is built once, then K offers per pair start.
  void startFlood() {
    for (auto& client : clients_) {
      client->flood({}, {});
      indexOfSid_[client->sid()] = client->index();
    }
    for (auto [c, m] : pairs_) {
      std::string offer, answer;
      appendFrame(offer, offerFor(clients_[m]->sid()));
      appendFrame(answer, "42[\"answer\",{\"target\":\"" + clients_[c]->sid() +
                              "\",\"answer\":{\"type\":\"answer\",\"sdp\":\"\"}}]");
      clients_[m]->flood(std::move(offer), std::move(answer));
    }
    for (auto [c, m] : pairs_) {
      for (int k = 0; k < options_.flood; ++k) clients_[c]->sendFrame(clients_[m]->offerFrame());
    }
  }

  // Fixed rate: every millisecond, the offers that are due, round robin over the pairs.
  void tick() {
    if (!running_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - relayStart_).count();
    const auto due = static_cast<long long>(elapsed * options_.rate);
    while (sentOffers_ < due) {
      auto [c, m] = pairs_[static_cast<std::size_t>(sentOffers_ % pairs_.size())];
      clients_[c]->sendText(offerFor(clients_[m]->sid()));
      ++sentOffers_;
    }
    timer_.expires_after(std::chrono::milliseconds(1));
    timer_.async_wait([this](boost::system::error_code ec) {
      if (!ec) tick();
    });
  }

  std::string offerFor(std::string_view target) {
    return "42[\"offer\",{\"target\":\"" + std::string(target) +
           "\",\"offer\":{\"type\":\"offer\",\"sdp\":\"" + payload_ +
           "\",\"t\":" + std::to_string(nowMicros()) + "}}]";
  }
  std::string answerFor(std::string_view target) {
    return "42[\"answer\",{\"target\":\"" + std::string(target) +
           "\",\"answer\":{\"type\":\"answer\",\"sdp\":\"" + payload_ +
           "\",\"t\":" + std::to_string(nowMicros()) + "}}]";
  }

  void record(long long sentAt) {
    if (!running_) return;
    ++delivered_;
    latencies_.push_back(static_cast<int>(nowMicros() - sentAt));
  }

  void finish() {
    running_ = false;
    const double seconds = std::chrono::duration<double>(Clock::now() - relayStart_).count();
    const ProcStats after = procStats(options_.pids);
    std::sort(latencies_.begin(), latencies_.end());
    auto pct = [&](double p) {
      if (latencies_.empty()) return 0.0;
      const auto i =
          std::min(latencies_.size() - 1, static_cast<std::size_t>(p * latencies_.size()));
      return latencies_[i] / 1000.0;
    };
    const double cpu = after.cpuSeconds - before_.cpuSeconds;
    const double ownCpu = ownCpuSeconds() - ownBefore_;
    std::printf(
        "{\"clients\":%d,\"inflight\":%d,\"rate\":%.0f,\"flood\":%d,\"payload\":%zu,"
        "\"connectSeconds\":%.2f,"
        "\"eventsPerSecond\":%.0f,\"serverCpuPercent\":%.1f,\"serverMicrosPerEvent\":%.2f,"
        "\"generatorCpuPercent\":%.1f,"
        "\"latencyP50Ms\":%.3f,\"latencyP99Ms\":%.3f,\"rssBaseKb\":%ld,\"rssConnectedKb\":%ld,"
        "\"rssPerConnectionKb\":%.2f,\"droppedClients\":%d}\n",
        options_.clients, options_.inflight, options_.rate, options_.flood,
        options_.payload, connectSeconds_,
        static_cast<double>(delivered_) / seconds, 100.0 * cpu / seconds,
        delivered_ ? 1e6 * cpu / static_cast<double>(delivered_) : 0.0, 100.0 * ownCpu / seconds,
        pct(0.5), pct(0.99), base_.rssKb, connectedStats_.rssKb,
        static_cast<double>(connectedStats_.rssKb - base_.rssKb) / options_.clients, dropped_);
    std::fflush(stdout);
    std::exit(0);
  }

  asio::io_context& io_;
  Options options_;
  asio::steady_timer timer_;
  std::vector<std::shared_ptr<Client>> clients_;
  std::vector<std::string> codes_;
  std::vector<std::pair<int, int>> pairs_;
  const std::string payload_ = std::string(options_.payload, 'x');
  int nextConnect_ = 0;
  int connected_ = 0;
  int joined_ = 0;
  int dropped_ = 0;
  bool relayStarted_ = false;
  bool running_ = false;
  long long sentOffers_ = 0;
  long long delivered_ = 0;
  std::vector<int> latencies_;
  Clock::time_point startedAt_, relayStart_;
  double connectSeconds_ = 0;
  ProcStats base_, connectedStats_, before_;
  double ownBefore_ = 0;
  std::unordered_map<std::string, int> indexOfSid_;
};

void Client::start(unsigned short port) {
  auto self = shared_from_this();
  socket_.async_connect({asio::ip::make_address("127.0.0.1"), port},
                        [self](boost::system::error_code ec) {
                          if (ec) {
                            std::fprintf(stderr, "connect failed: %s\n", ec.message().c_str());
                            std::exit(1);
                          }
                          self->socket_.set_option(tcp::no_delay(true));
                          self->next_ =
                              "GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\n"
                              "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
                          self->flush();
                          self->doRead();
                        });
}

void Client::drop() {
  if (dead_) return;
  dead_ = true;
  load_.onDropped();
}

void Client::sendText(std::string_view text) {
  if (dead_) return;
  appendFrame(next_, text);
  flush();
}

void Client::flood(std::string offerFrame, std::string answerFrame) {
  flooding_ = true;
  offerFrame_ = std::move(offerFrame);
  answerFrame_ = std::move(answerFrame);
}

void Client::sendFrame(std::string_view frame) {
  if (dead_) return;
  next_.append(frame);
  flush();
}

void Client::flush() {
  if (writing_ || next_.empty()) return;
  std::swap(out_, next_);
  writing_ = true;
  auto self = shared_from_this();
  asio::async_write(socket_, asio::buffer(out_), [self](boost::system::error_code ec, std::size_t) {
    self->writing_ = false;
    if (ec) return self->drop();
    self->out_.clear();
    self->flush();
  });
}

void Client::doRead() {
  auto self = shared_from_this();
  socket_.async_read_some(asio::buffer(buffer_),
                          [self](boost::system::error_code ec, std::size_t n) {
                            // A client the server dropped is counted, not fatal: the figures say
                            // how many.
                            if (ec) return self->drop();
                            self->onBytes(n);
                            self->doRead();
                          });
}

void Client::onBytes(std::size_t n) {
  if (flooding_ && in_.empty()) return countFrames(buffer_, n);
  in_.append(buffer_, n);
  std::size_t pos = 0;
  if (!upgraded_) {
    const auto end = in_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    upgraded_ = true;
    pos = end + 4;
  }
  // Server frames are unmasked and, from this server kind, unfragmented.
  while (in_.size() - pos >= 2) {
    const auto* h = reinterpret_cast<const unsigned char*>(in_.data() + pos);
    std::size_t length = h[1] & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
      if (in_.size() - pos < 4) break;
      length = (std::size_t{h[2]} << 8) | h[3];
      header = 4;
    } else if (length == 127) {
      if (in_.size() - pos < 10) break;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | h[i];
      header = 10;
    }
    if (in_.size() - pos < header + length) break;
    const unsigned opcode = h[0] & 0x0F;
    if (opcode == 1) onMessage(std::string_view(in_).substr(pos + header, length));
    pos += header + length;
  }
  in_.erase(0, pos);
}

// Frame headers only: a large frame is counted and its payload skipped as it streams past; a
// small one (a ping) is handled as usual.
void Client::countFrames(const char* data, std::size_t n) {
  std::size_t pos = 0;
  while (pos < n) {
    if (skip_ > 0) {
      const std::size_t take = std::min(skip_, n - pos);
      if (!skipping_) small_.append(data + pos, take);
      skip_ -= take;
      pos += take;
      if (skip_ == 0 && !skipping_) {
        onMessage(small_);
        small_.clear();
      }
      continue;
    }
    header_ += data[pos++];
    const auto* h = reinterpret_cast<const unsigned char*>(header_.data());
    if (header_.size() < 2) continue;
    std::size_t length = h[1] & 0x7F;
    std::size_t size = 2;
    if (length == 126) size = 4;
    if (length == 127) size = 10;
    if (header_.size() < size) continue;
    if (size > 2) {
      length = 0;
      for (std::size_t i = 2; i < size; ++i) length = (length << 8) | h[i];
    }
    header_.clear();
    skipping_ = load_.isRelayed(length);
    if (skipping_) {
      load_.onFloodDelivered();
      sendFrame(answerFrame_);
    }
    skip_ = length;
    if (length == 0 && !skipping_) onMessage({});
  }
}

// The member after `"key":"` up to the next quote.
std::string_view stringAfter(std::string_view text, std::string_view key) {
  const auto at = text.find(key);
  if (at == std::string_view::npos) return {};
  const auto start = at + key.size();
  return text.substr(start, text.find('"', start) - start);
}

long long numberAfter(std::string_view text, std::string_view key) {
  const auto at = text.rfind(key);
  if (at == std::string_view::npos) return 0;
  return std::atoll(std::string(text.substr(at + key.size(), 20)).c_str());
}

void Client::onMessage(std::string_view text) {
  if (text == "2") return sendText("3");
  if (text.rfind("0{", 0) == 0) return sendText("40");
  if (text.rfind("40{", 0) == 0) {
    sid_ = std::string(stringAfter(text, "\"sid\":\""));
    return load_.onConnected(*this);
  }
  if (text.rfind("42[\"offer-received\"", 0) == 0) {
    return load_.onOffer(*this, stringAfter(text, "\"from\":\""), numberAfter(text, "\"t\":"));
  }
  if (text.rfind("42[\"answer-received\"", 0) == 0) {
    return load_.onAnswer(*this, stringAfter(text, "\"from\":\""), numberAfter(text, "\"t\":"));
  }
  if (text.rfind("42[\"room-joined\"", 0) == 0) {
    if (load_.isCreator(*this)) {
      return load_.onRoomCreated(*this, stringAfter(text, "\"roomCode\":\""));
    }
    return load_.onJoined();
  }
}

// "1,2,3" as numbers.
std::vector<int> numbers(const std::string& list) {
  std::vector<int> out;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoi(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port")
      for (int port : numbers(value)) options.ports.push_back(static_cast<unsigned short>(port));
    else if (flag == "--pid")
      options.pids = numbers(value);
    else if (flag == "--placement")
      options.roomPlacement = value == "room";
    else if (flag == "--clients")
      options.clients = std::stoi(value);
    else if (flag == "--room")
      options.room = std::stoi(value);
    else if (flag == "--seconds")
      options.seconds = std::stod(value);
    else if (flag == "--inflight")
      options.inflight = std::stoi(value);
    else if (flag == "--rate")
      options.rate = std::stod(value);
    else if (flag == "--flood")
      options.flood = std::stoi(value);
    else if (flag == "--payload")
      options.payload = std::stoul(value);
    else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  if (options.ports.empty() || options.pids.empty() ||
      (options.inflight == 0 && options.rate == 0 && options.flood == 0)) {
    std::fprintf(stderr, "need --port, --pid and --inflight, --rate or --flood\n");
    return 2;
  }
  asio::io_context io{1};
  Load load(io, options);
  load.run();
  return 0;
}

#include "servers/status_sweep.h"

#include <deque>
#include <mutex>

#include "app_handle/app_handle.h"
#include "net/tcp.h"
#include "runtime/runtime.h"

namespace telvar::servers {
namespace {

using Clock = std::chrono::steady_clock;

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// One sweep: its permits, the tasks waiting for one (in list order) and the tasks not yet ended.
// A task waiting for a permit holds no thread; a permitted one checks the generation on a worker
// and runs its query on the pool for blocking work.
class Sweep : public std::enable_shared_from_this<Sweep> {
 public:
  Sweep(runtime::Runtime& runtime, const Limits& limits, SweepInput input)
      : runtime_(runtime), limits_(limits), in_(std::move(input)), remaining_(in_.items.size()) {}

  void start() {
    if (in_.items.empty()) {
      in_.manager->sweep_ended();
      return;
    }
    for (size_t i = 0; i < in_.items.size(); ++i) acquire(i);
  }

 private:
  void acquire(size_t i) {
    {
      std::lock_guard lk(mu_);
      if (free_permits_ == 0) {
        waiting_.push_back(i);
        return;
      }
      --free_permits_;
    }
    permitted(i);
  }

  void permitted(size_t i) {
    auto self = shared_from_this();
    runtime_.spawn([self, i] {
      // A newer page was asked for: end without connecting.
      if (self->stale()) return self->end_task();
      try {
        self->runtime_.spawn_blocking([self, i] { self->query(i); });
      } catch (...) {
        self->end_task();
      }
    });
  }

  bool stale() const { return in_.manager->current_generation() != in_.generation; }

  void query(size_t i) {
    try {
      const ServerItem& item = in_.items[i];
      Result<std::string> text = query_status(status_address(item.ip), limits_);
      ServerPlayersUpdate update = players_update(item, in_.page, text);
      if (!stale()) in_.app->emit(kPlayersUpdateEvent, players_update_json(update));
    } catch (...) {
      // A task that ends abnormally sends nothing; the others go on.
    }
    end_task();
  }

  // Hands the permit to the next waiting task (or back), and ends the sweep after its last task.
  void end_task() {
    std::optional<size_t> next;
    {
      std::lock_guard lk(mu_);
      if (!waiting_.empty()) {
        next = waiting_.front();
        waiting_.pop_front();
      } else {
        ++free_permits_;
      }
    }
    if (next) permitted(*next);
    bool last = false;
    {
      std::lock_guard lk(mu_);
      last = --remaining_ == 0;
    }
    if (last) in_.manager->sweep_ended();
  }

  runtime::Runtime& runtime_;
  const Limits limits_;
  const SweepInput in_;
  std::mutex mu_;
  size_t free_permits_ = kQueriesPerSweep;
  std::deque<size_t> waiting_;
  size_t remaining_;
};

}  // namespace

Json players_update_json(const ServerPlayersUpdate& u) {
  Json j = Json::object();
  j["page"] = u.page;
  j["ip"] = u.ip;
  j["players"] = opt_json(u.players);
  j["online"] = u.online;
  j["live"] = u.live;
  j["version"] = opt_json(u.version);
  return j;
}

ServerPlayersUpdate players_update(const ServerItem& item, uint64_t page, const Result<std::string>& status_text) {
  ServerPlayersUpdate u;
  u.page = page;
  u.ip = item.ip;
  u.version = item.version;
  if (!status_text) {
    u.online = false;
    u.players = item.players;
    return u;
  }
  u.online = true;
  StatusReading reading = read_status_text(*status_text);
  if (reading.valid_json) {
    u.players = reading.players;
    if (reading.version) u.version = reading.version;
  }
  return u;
}

Result<std::string> query_status(const StatusAddress& address, const Limits& limits) {
  TRY(net::TcpStream stream, net::tcp_connect(address.host, address.port, Clock::now() + limits.status_connect));

  const auto send_by = Clock::now() + limits.status_send;
  TRY_STATUS(stream.write_all(handshake_packet(address), send_by));
  TRY_STATUS(stream.write_all(status_request_packet(), send_by));

  // All reads together end at one deadline, so a server that trickles bytes is cut off too.
  const auto read_by = Clock::now() + limits.status_read;
  const size_t cap = max_reply_buffer(limits.status_max_packet);
  std::string buffer;
  char chunk[1024];
  while (true) {
    TRY(size_t n, stream.read_some(chunk, sizeof chunk, read_by));
    if (n == 0) return fail("yanit alinamadi");
    if (buffer.size() + n > cap) return fail("status reply too large");
    buffer.append(chunk, n);
    ReplyParse reply = parse_status_reply(buffer, limits.status_max_packet);
    if (reply.state == ReplyState::Complete) return std::move(reply.text);
    if (reply.state == ReplyState::Refused) return fail("malformed status reply");
  }
}

void ping_all_servers(runtime::Runtime& runtime, const Limits& limits, SweepInput input) {
  input.manager->sweep_started();
  auto sweep = std::make_shared<Sweep>(runtime, limits, std::move(input));
  runtime.spawn([sweep] { sweep->start(); });
}

}  // namespace telvar::servers

/*
 * Serves the register map over Modbus TCP. An acceptor thread takes connections and starts one
 * thread per connection. Each connection thread reads frames, decodes them, and answers reads from
 * the latest snapshot kept for the unit, or turns writes into write orders that it submits to the
 * station and waits on. Snapshots reach the server through a state observer (Keep) and are read
 * lock-free unless their version moved (Latest). Counters are shared under countersMutex_ and
 * reported at most once a second. Stop must run before destruction; the destructor calls it.
 */
#include "modbus_server.h"

#include <arpa/inet.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>

#include "answer_wait.h"
#include "log.h"
#include "word_write.h"

namespace oxak7::gateway::modbus {
namespace {

// ReportIfDue sends figures no more often than this unless forced.
constexpr auto kReportEvery = std::chrono::seconds(1);
// A write is answered at the latest this long after its order's deadline
// (the station answers every order it takes; this only bounds the wait).
constexpr auto kWriteAnswerMargin = std::chrono::seconds(30);
// The server's threads yield the CPU to the stations' threads: under a
// flood of requests the poll rounds keep their period and the clients wait.
constexpr int kServerNiceness = 10;

// On Linux, setpriority with a thread id changes only that thread. The new niceness is capped at
// 19, the top of the range.
void LowerThisThreadsPriority() {
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(19, now + kServerNiceness));
}

// An unknown address family gives "?:0".
std::string PeerOf(const sockaddr_storage& address) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
    port = ntohs(v4->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// The values of a read where modbus_reply looks for them.
void Fill(modbus_mapping_t& table, const Request& request, const std::vector<std::uint16_t>& values) {
  const auto at = static_cast<std::size_t>(request.address);
  for (std::size_t i = 0; i < values.size(); ++i) {
    switch (static_cast<Function>(request.function)) {
      case Function::kReadCoils: table.tab_bits[at + i] = values[i] != 0 ? 1 : 0; break;
      case Function::kReadDiscreteInputs: table.tab_input_bits[at + i] = values[i] != 0 ? 1 : 0; break;
      case Function::kReadInputRegisters: table.tab_input_registers[at + i] = values[i]; break;
      default: table.tab_registers[at + i] = values[i]; break;
    }
  }
}

// Unknown codes are named "code_" followed by the number, so they are still counted.
std::string ExceptionName(int code) {
  switch (static_cast<Exception>(code)) {
    case Exception::kIllegalFunction: return "illegal_function";
    case Exception::kIllegalDataAddress: return "illegal_address";
    case Exception::kIllegalDataValue: return "illegal_value";
    case Exception::kDeviceFailure: return "device_failure";
    case Exception::kGatewayPathUnavailable: return "path_unavailable";
    case Exception::kGatewayTargetFailed: return "target_failed";
    default: return "code_" + std::to_string(code);
  }
}

}  // namespace

// One connection's libmodbus context, and what it reuses from request to
// request: a table of libmodbus's over the whole address space for
// modbus_reply to answer from (reads) or echo (writes), the values, and
// the snapshots it has seen. A read allocates nothing.
struct Server::Session {
  modbus_t* context = nullptr;
  modbus_mapping_t* table = nullptr;
  std::string peer;
  SeenSnapshots seen;
  std::vector<std::uint16_t> values;
};

// The total is summed over the functions. Example: fc3 seen 5 times and fc16 seen 2 times gives
// requests 7, then fc3 5 and fc16 2.
std::vector<std::pair<std::string, double>> Figures(const ServerCounters& counters) {
  std::vector<std::pair<std::string, double>> figures;
  std::uint64_t requests = 0;
  for (const auto& [function, count] : counters.requests) requests += count;
  figures.emplace_back("requests", static_cast<double>(requests));
  for (const auto& [function, count] : counters.requests)
    figures.emplace_back("fc" + std::to_string(function), static_cast<double>(count));
  for (const auto& [code, count] : counters.exceptions)
    figures.emplace_back("exception_" + ExceptionName(code), static_cast<double>(count));
  figures.emplace_back("connections", static_cast<double>(counters.connections));
  figures.emplace_back("connections_accepted", static_cast<double>(counters.accepted));
  figures.emplace_back("connections_refused", static_cast<double>(counters.refused));
  figures.emplace_back("malformed", static_cast<double>(counters.malformed));
  return figures;
}

Server::Server(const GatewayConfig& config, GatewayState& state, FindStation find)
    : config_(config), state_(state), find_(std::move(find)), map_(BuildMap(config)) {
  // There is one Kept per unit in map_ order, so index i of map_ is also index i of snapshots_ and
  // of each session's seen list. Each sits behind a unique_ptr so its mutex keeps a fixed address.
  for (std::size_t i = 0; i < map_.size(); ++i) snapshots_.push_back(std::make_unique<Kept>());
}

Server::~Server() { Stop(); }

// Binds only the first address getaddrinfo returns.
bool Server::Start(std::string& error) {
  const ModbusConfig& settings = config_.modbus;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(settings.port);
  const std::string where = "modbus: " + settings.bind + " port " + port;
  if (getaddrinfo(settings.bind.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    error = where + ": no such address";
    return false;
  }
  int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool bound = fd >= 0 && bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 64) == 0;
  // errno is saved before freeaddrinfo and close can change it.
  const int bindError = errno;
  freeaddrinfo(found);
  if (!bound) {
    if (fd >= 0) close(fd);
    error = where + ": " + std::strerror(bindError) +
            (settings.port < 1024 && bindError == EACCES
                 ? " (a port below 1024 needs CAP_NET_BIND_SERVICE, or set [modbus] port above 1023)"
                 : "");
    return false;
  }
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
  // The port is read back from the socket, so a configured port 0 reports the one the kernel
  // chose. Serve also uses port_ when it creates its libmodbus context.
  port_ = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                      : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  listenFd_ = fd;
  // Stop writes to this eventfd to wake the acceptor's poll.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  // The observer is registered before seeding from the current state, so no update falls between
  // the two. Seeding then fills only slots that are still empty.
  observer_ = state_.AddObserver([this](const StationSnapshot& snapshot) { Keep(snapshot); });
  for (const auto& snapshot : state_.Snapshot()) {
    for (std::size_t i = 0; i < map_.size(); ++i) {
      if (map_[i].station->name != snapshot.name) continue;
      auto copy = std::make_shared<const StationSnapshot>(snapshot);
      Kept& kept = *snapshots_[i];
      std::lock_guard lock(kept.mutex);
      // An update the observer has taken already is not replaced by this older copy.
      if (kept.snapshot == nullptr) {
        kept.snapshot = std::move(copy);
        kept.version.fetch_add(1, std::memory_order_release);
      }
    }
  }
  Log(Priority::kInfo, "modbus: serving " + std::to_string(map_.size()) + " unit" + (map_.size() == 1 ? "" : "s") +
                           " on " + settings.bind + " port " + std::to_string(port_));
  if (!IsLoopbackAddress(settings.bind)) {
    Log(Priority::kNotice, "modbus: bound to " + settings.bind +
                               ": every client that reaches it may read and write the mapped registers "
                               "(Modbus has no passwords)");
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Server::Stop() {
  // exchange makes a second call, such as from the destructor, do nothing.
  if (stop_.exchange(true)) return;
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
  }
  // The acceptor is joined first so no new connection appears while the open ones are closed.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(connectionsMutex_);
    for (auto& connection : connections_) {
      // shutdown makes a connection thread blocked in ReadFrame return, so Reap(true) can join it.
      if (connection->fd >= 0) shutdown(connection->fd, SHUT_RDWR);
    }
  }
  // Reap(true) joins every connection thread, so no thread still reads snapshots or counters when
  // the observer is removed.
  Reap(true);
  if (observer_ != 0) state_.RemoveObserver(observer_);
  observer_ = 0;
  if (listenFd_ >= 0) close(listenFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
  listenFd_ = wakeFd_ = -1;
  // The forced report goes out after stop_ is set, so it reads "stopped".
  ReportIfDue(true);
}

// Connections are moved out under the lock and joined outside it, because a finishing Serve takes
// connectionsMutex_ to close its socket; joining under the lock would never return.
void Server::Reap(bool all) {
  std::vector<std::unique_ptr<Connection>> ended;
  {
    std::lock_guard lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done) {
        ended.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : ended) {
    if (connection->thread.joinable()) connection->thread.join();
  }
}

void Server::AcceptLoop() {
  LowerThisThreadsPriority();
  while (!stop_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // The one-second timeout lets reaping and reporting run even when no client connects.
    const int ready = poll(fds, 2, 1000);
    Reap(false);
    ReportIfDue(false);
    if (stop_ || ready <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const std::string peer = PeerOf(address);
    std::lock_guard lock(connectionsMutex_);
    // At maxConnections the socket is closed at once. The refusal is logged on the first one and
    // then every 100th.
    if (static_cast<int>(connections_.size()) >= config_.modbus.maxConnections) {
      close(fd);
      std::lock_guard countersLock(countersMutex_);
      if (counters_.refused++ == 0 || counters_.refused % 100 == 0) {
        Log(Priority::kWarning, "modbus: connection from " + peer +
                                    " refused: " + std::to_string(config_.modbus.maxConnections) +
                                    " connections open (" + std::to_string(counters_.refused) + " refused so far)");
      }
      countersChanged_ = true;
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->peer = peer;
    // served stays valid because the unique_ptr in connections_ is removed only by Reap, which
    // joins the thread first.
    Connection& served = *connection;
    connections_.push_back(std::move(connection));
    {
      std::lock_guard countersLock(countersMutex_);
      ++counters_.accepted;
      ++counters_.connections;
      countersChanged_ = true;
    }
    served.thread = std::thread([this, &served] { Serve(served); });
  }
}

void Server::Serve(Connection& connection) {
  LowerThisThreadsPriority();
  Session session;
  session.peer = connection.peer;
  session.seen.resize(map_.size());
  session.values.reserve(MODBUS_MAX_READ_BITS);
  // The context never connects anywhere. modbus_set_socket points it at the accepted socket, so
  // replies go to this client.
  session.context = modbus_new_tcp("127.0.0.1", port_);
  // The table covers the whole address space for each of the four kinds, so Fill can index any
  // address that DecodeRequest let through.
  session.table = modbus_mapping_new(65536, 65536, 65536, 65536);
  if (session.context != nullptr && session.table != nullptr) {
    modbus_set_socket(session.context, connection.fd);
    FrameTimes times;
    times.idle = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(config_.modbus.idleTimeoutSeconds));
    FrameBuffer frame;
    while (!stop_) {
      std::size_t length = 0;
      const FrameRead outcome = ReadFrame(connection.fd, frame, length, times);
      // The client closed or went idle past the time-out: the connection ends, nothing else.
      if (outcome == FrameRead::kEnded) break;
      if (outcome == FrameRead::kBroken) {
        CountMalformed();
        break;
      }
      // Answer returns false when the connection must end: a malformed frame, a failed reply, or a
      // write the station never answered.
      if (!Answer(session, frame.data(), static_cast<int>(length))) break;
    }
  }
  if (session.table != nullptr) modbus_mapping_free(session.table);
  if (session.context != nullptr) modbus_free(session.context);
  {
    std::lock_guard lock(connectionsMutex_);
    // The socket is closed and marked -1 under connectionsMutex_, so Stop's shutdown never touches
    // a closed or reused descriptor.
    close(connection.fd);
    connection.fd = -1;
  }
  {
    std::lock_guard lock(countersMutex_);
    --counters_.connections;
    countersChanged_ = true;
  }
  // done is set last, so Reap picks the connection up only after it has finished.
  connection.done = true;
}

// Runs on the thread that publishes a snapshot. A station can back several units, so every
// matching slot gets its own copy, and its version is bumped so Latest fetches it again.
void Server::Keep(const StationSnapshot& snapshot) {
  for (std::size_t i = 0; i < map_.size(); ++i) {
    if (map_[i].station->name != snapshot.name) continue;
    std::shared_ptr<const StationSnapshot> copy = std::make_shared<const StationSnapshot>(snapshot);
    Kept& kept = *snapshots_[i];
    {
      std::lock_guard lock(kept.mutex);
      kept.snapshot.swap(copy);
      kept.version.fetch_add(1, std::memory_order_release);
    }
    // `copy` now holds the one before, freed here, outside the lock.
  }
}

// Each session keeps the pointer it last took. The acquire load is the fast path, and the lock is
// taken only when the version moved. Example: the session saw version 3, Keep bumps it to 4, and
// the next read copies the new pointer under the lock once.
std::shared_ptr<const StationSnapshot> Server::Latest(std::size_t unit, SeenSnapshots& seen) {
  Kept& kept = *snapshots_[unit];
  Seen& mine = seen[unit];
  const std::uint64_t version = kept.version.load(std::memory_order_acquire);
  if (version != mine.version || mine.snapshot == nullptr) {
    std::lock_guard lock(kept.mutex);
    mine.snapshot = kept.snapshot;
    mine.version = version;
  }
  return mine.snapshot;
}

void Server::Count(const Request& request, Exception answered) {
  std::lock_guard lock(countersMutex_);
  ++counters_.requests[request.function];
  if (answered != Exception::kNone) ++counters_.exceptions[static_cast<int>(answered)];
  countersChanged_ = true;
}

void Server::CountMalformed() {
  std::lock_guard lock(countersMutex_);
  ++counters_.malformed;
  countersChanged_ = true;
}

bool Server::Answer(Session& session, const std::uint8_t* frame, int length) {
  modbus_t* ctx = session.context;
  const Request request = DecodeRequest(frame, static_cast<std::size_t>(length));
  if (request.verdict == Request::Verdict::kMalformed) {
    CountMalformed();
    return false;
  }
  // An exception answer counts the request as well, under the code that was sent.
  const auto refuse = [&](Exception exception) {
    Count(request, exception);
    return modbus_reply_exception(ctx, frame, static_cast<unsigned>(exception)) >= 0;
  };
  if (request.verdict == Request::Verdict::kException) return refuse(request.exception);
  const UnitMap* unit = FindUnit(map_, request.unit);
  // A unit id with no mapped station is answered 0x0A.
  if (unit == nullptr) return refuse(Exception::kGatewayPathUnavailable);
  if (request.IsWrite()) return Write(session, frame, length, request, *unit);

  // The unit's index in map_ selects both its Kept slot and the session's cached snapshot.
  const auto snapshot = Latest(static_cast<std::size_t>(unit - map_.data()), session.seen);
  const Exception exception =
      snapshot == nullptr ? Exception::kGatewayTargetFailed : ReadValues(*unit, *snapshot, request, session.values);
  if (exception != Exception::kNone) return refuse(exception);
  Fill(*session.table, request, session.values);
  Count(request, Exception::kNone);
  // modbus_reply builds the answer from the frame and the values just placed in the table.
  return modbus_reply(ctx, frame, length, session.table) >= 0;
}

// The planned orders are submitted one at a time, and each is waited on before the next. The first
// failure stops the rest, and the log names the parts already written, since those stay written.
// The client gets a normal reply only when every order succeeded.
bool Server::Write(Session& session, const std::uint8_t* frame, int length, const Request& request,
                   const UnitMap& unit) {
  modbus_t* ctx = session.context;
  const std::string& peer = session.peer;
  const std::string who = "modbus: unit " + std::to_string(unit.unit) + " from " + peer + ": ";
  const auto refuse = [&](Exception exception) {
    Count(request, exception);
    return modbus_reply_exception(ctx, frame, static_cast<unsigned>(exception)) >= 0;
  };
  std::vector<PlannedWrite> writes;
  std::string why;
  const Exception planned = PlanWrite(unit, request, writes, why);
  if (planned != Exception::kNone) {
    if (!why.empty()) Log(Priority::kInfo, who + "write refused: " + why);
    return refuse(planned);
  }
  Station* station = find_(unit.station->name);
  if (station == nullptr) return refuse(Exception::kGatewayPathUnavailable);
  std::vector<std::string> done;
  for (const auto& write : writes) {
    // The promise is shared with the answer callback, so it lives on even if this thread returns
    // before the station answers.
    auto promise = std::make_shared<std::promise<WriteOutcome>>();
    std::future<WriteOutcome> answered = promise->get_future();
    WriteOrder order;
    order.gate = write.gate;
    order.value = write.value;
    order.words = write.words;
    order.origin = "modbus from " + peer;
    order.requestText = write.what;
    order.deadline = station->WriteDeadline();
    order.answer = [promise](const WriteOutcome& outcome) { promise->set_value(outcome); };
    // The wait gives up kWriteAnswerMargin past the order's deadline.
    const auto giveUp = order.deadline + kWriteAnswerMargin;
    station->Submit(std::move(order));
    // The wait also ends early when the server stops or the station closes its writes.
    switch (WaitForAnswer(answered, giveUp, [this, station] { return stop_ || station->WritesClosed(); })) {
      case AnswerWait::kAnswered: break;
      case AnswerWait::kStopping:
        Log(Priority::kWarning, who + "write of " + write.what + " answered 0x04: " + kStoppingUnderWay);
        return refuse(Exception::kDeviceFailure);
      case AnswerWait::kGaveUp: return false;  // the station never answered: the connection ends unanswered
    }
    const WriteOutcome outcome = answered.get();
    if (!outcome.ok) {
      std::string text = who + "write of " + write.what + " failed (answered 0x04): " + outcome.error;
      if (!done.empty()) {
        text += "; written before it:";
        for (const auto& part : done) text += " " + part;
      }
      Log(Priority::kWarning, text);
      return refuse(Exception::kDeviceFailure);
    }
    done.push_back(write.what);
  }
  Count(request, Exception::kNone);
  // For a write, modbus_reply echoes the request back as the acknowledgement.
  return modbus_reply(ctx, frame, length, session.table) >= 0;
}

// Without force, a report is sent only when something changed and a full period has passed.
// Figures are built under the lock, and state_.Report is called outside it. The condition is
// "full" once the open connections reach maxConnections; "stopped" replaces it and clears the
// problem once stop_ is set.
void Server::ReportIfDue(bool force) {
  const auto now = std::chrono::steady_clock::now();
  PartReport report;
  {
    std::lock_guard lock(countersMutex_);
    if (!force && (!countersChanged_ || now - lastReport_ < kReportEvery)) return;
    countersChanged_ = false;
    lastReport_ = now;
    report.figures = Figures(counters_);
    if (counters_.connections >= static_cast<std::uint64_t>(config_.modbus.maxConnections)) {
      report.condition = "full";
      report.problem = std::to_string(counters_.connections) + " connections open: more are refused";
    }
  }
  report.name = "modbus";
  if (stop_) {
    report.condition = "stopped";
    report.problem.clear();
  }
  state_.Report(report);
}

}  // namespace oxak7::gateway::modbus

/*
 * Serves the live page with cpp-httplib, over HTTPS when TLS is configured, on a thread of its
 * own. Start binds the port, then registers observers on GatewayState whose callbacks render each
 * station and the parts list into a server-sent event kept in latest_ with a rising number in
 * versions_. Each /events stream sends the layout first and then every stored event its page has
 * not yet seen. /write and /release pass AcceptedChange, hand an order to the Station and block
 * the request thread until it answers, the station closes writes or a timeout passes. Stop removes
 * the observers, wakes waiting streams, stops the server and joins its thread.
 */
#include "web_server.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "answer_wait.h"
#include "log.h"
#include "state_json.h"
#include "value_text.h"
#include "web_assets.h"
#include "web_auth.h"
#include "web_model.h"
#include "write_grammar.h"

namespace oxak7::gateway {
namespace {

// A page that went away is noticed at the next write: its thread is free
// again after this long at most.
constexpr auto kKeepAlive = std::chrono::seconds(2);
// Longer than any write's deadline and a write under way (five attempts of
// each transaction of a two-word write): the station answers before.
constexpr auto kWriteAnswerTimeout = std::chrono::minutes(11);

// The longest release of the port an engineer may ask for, in minutes.
constexpr double kMostReleaseMinutes = 60.0;

std::unique_ptr<httplib::Server> MakeServer(const HttpConfig& http) {
  // SSLServer loads certificate and key as it is built; a pair that does not load shows up as
  // is_valid() false in Start.
  if (http.Tls()) return std::make_unique<httplib::SSLServer>(http.certFile.c_str(), http.keyFile.c_str());
  return std::make_unique<httplib::Server>();
}

void Answer(httplib::Response& response, int status, const nlohmann::json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void Refuse(httplib::Response& response, int status, const std::string& error) {
  Answer(response, status, {{"ok", false}, {"error", error}});
}

// What every request that changes the PLC passes before it is read: writes
// allowed, JSON (a form of another site cannot send that without asking
// first), from the page's own origin. False with the response set.
bool AcceptedChange(const httplib::Request& request, httplib::Response& response, const HttpConfig& http,
                    nlohmann::json& body) {
  if (!http.writes) {
    Refuse(response, 403, "writes from the page are off in the gateway's configuration");
    return false;
  }
  if (!FromThePagesOrigin(request.get_header_value("Origin"), request.get_header_value("Sec-Fetch-Site"),
                          request.get_header_value("Host"))) {
    Refuse(response, 403, "a request that changes the PLC is taken only from the gateway's own page");
    return false;
  }
  // The type must begin with application/json, so a "; charset=utf-8" suffix passes.
  if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    Refuse(response, 415, "a request is sent as application/json");
    return false;
  }
  // Parsing without exceptions; a body that does not parse or is no object becomes an empty
  // object, so the route's field checks answer 400.
  body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) body = nlohmann::json::object();
  return true;
}

std::string Event(const std::string& name, const nlohmann::json& data) {
  // Server-sent event framing: an event line, a data line, and a blank line ending the event.
  return "event: " + name + "\ndata: " + data.dump() + "\n\n";
}

std::string ReadWholeFile(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // False when the file cannot be opened or read; the text is then not to be used.
  ok = static_cast<bool>(in);
  return text.str();
}

}  // namespace

// latest_ and versions_ hold one slot per configured station plus a last slot for the parts
// report.
WebServer::WebServer(const GatewayConfig& config, GatewayState& state, StationLookup stations)
    : config_(config),
      state_(state),
      stations_(std::move(stations)),
      server_(MakeServer(config.http)),
      latest_(config.stations.size() + 1),
      versions_(config.stations.size() + 1, 0) {}

WebServer::~WebServer() { Stop(); }

void WebServer::OnStation(const StationSnapshot& station) {
  for (std::size_t i = 0; i < config_.stations.size(); ++i) {
    if (config_.stations[i].name != station.name) continue;
    // The event is rendered before the lock is taken, so page building does not hold up streaming
    // threads.
    std::string event = Event("station", PageStation(config_.stations[i], station, WallClock::now()));
    std::lock_guard lock(mutex_);
    latest_[i] = std::move(event);
    // version_ is one counter for all slots, so each store gets a number above any earlier one; a
    // stream's `seen` keeps, per slot, the last number it sent.
    versions_[i] = ++version_;
    changed_.notify_all();
  }
}

void WebServer::OnParts(const std::vector<PartReport>& parts) {
  std::string event = Event("parts", PageParts(parts));
  std::lock_guard lock(mutex_);
  latest_.back() = std::move(event);
  versions_.back() = ++version_;
  changed_.notify_all();
}

// Every station or parts event the client has not seen yet; waits for one.
std::string WebServer::Events(std::vector<std::uint64_t>& seen) {
  std::unique_lock lock(mutex_);
  const auto unseen = [&] {
    for (std::size_t i = 0; i < versions_.size(); ++i) {
      if (versions_[i] > seen[i]) return true;
    }
    return false;
  };
  // Waits up to kKeepAlive for a stop or an unseen slot; with seen {0,0,0} and versions {3,5,0}
  // slots 0 and 1 are joined and seen becomes {3,5,0}. A timeout with nothing new returns an empty
  // string.
  changed_.wait_for(lock, kKeepAlive, [&] { return stopping_ || unseen(); });
  std::string events;
  for (std::size_t i = 0; i < versions_.size(); ++i) {
    if (versions_[i] > seen[i]) {
      events += latest_[i];
      seen[i] = versions_[i];
    }
  }
  return events;
}

void WebServer::Route() {
  httplib::Server& server = *server_;
  // No page of another site may show this one in a frame (and trick a
  // click on a write).
  server.set_default_headers({{"Content-Security-Policy", "frame-ancestors 'none'"},
                              {"X-Frame-Options", "DENY"},
                              {"X-Content-Type-Options", "nosniff"}});
  // Request bodies above kMostRequestBytes are refused by httplib before any handler runs.
  server.set_payload_max_length(kMostRequestBytes);
  const bool loopback = IsLoopbackAddress(config_.http.bind);
  server.set_pre_routing_handler([this, loopback](const httplib::Request& request, httplib::Response& response) {
    // The Host check comes before the password, so a rebound site is refused even with the right
    // credentials.
    if (loopback && !HostHeaderNamesLoopback(request.get_header_value("Host"))) {
      response.status = 403;
      response.set_content("this page answers only to 127.0.0.1, [::1] or localhost\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    // An empty password turns authentication off; Unhandled lets routing go on to the route
    // handlers.
    if (config_.http.password.empty() ||
        AuthorizationCarries(request.get_header_value("Authorization"), config_.http.password)) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    response.status = 401;
    response.set_header("WWW-Authenticate", "Basic realm=\"oxak7-gateway\", charset=\"UTF-8\"");
    response.set_content("password required\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  for (const WebAsset& asset : WebAssets()) {
    server.Get(std::string(asset.path), [&asset](const httplib::Request&, httplib::Response& response) {
      response.set_header("Cache-Control", "no-cache");
      response.set_content(asset.body.data(), asset.body.size(), std::string(asset.contentType).c_str());
    });
  }
  server.Get("/chart.js", [this](const httplib::Request&, httplib::Response& response) {
    bool ok = false;
    // The file is read anew on each request, so replacing it needs no restart; a missing file
    // gives 404.
    const std::string script = ReadWholeFile(config_.http.chartJs, ok);
    if (!ok) {
      response.status = 404;
      response.set_content("no plotting library at " + config_.http.chartJs + "\n", "text/plain");
      return;
    }
    response.set_content(script, "text/javascript; charset=utf-8");
  });
  server.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
    {
      std::lock_guard lock(mutex_);
      // Open streams are counted under the same mutex as stopping_; at kMaxEventClients, or while
      // stopping, a new page gets 503.
      if (eventClients_ >= kMaxEventClients || stopping_) {
        response.status = 503;
        response.set_content("too many pages open\n", "text/plain");
        return;
      }
      ++eventClients_;
    }
    response.set_header("Cache-Control", "no-cache");
    // Held in shared_ptr so every copy of the provider shares this connection's state; seen starts
    // at zero, so the second call sends every stored event.
    auto seen = std::make_shared<std::vector<std::uint64_t>>(config_.stations.size() + 1, 0);
    auto first = std::make_shared<bool>(true);
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, seen, first](std::size_t, httplib::DataSink& sink) {
          std::string events;
          if (*first) {
            *first = false;
            // The first call sends only the layout, without waiting; later calls wait in Events.
            events = Event("layout", PageLayout(config_, chartAvailable_));
          } else {
            events = Events(*seen);
          }
          {
            std::lock_guard lock(mutex_);
            // A stopping server ends the stream by returning false, even with events in hand.
            if (stopping_) return false;
          }
          // An SSE comment line the browser ignores; writing it to a page that went away fails and
          // frees the thread.
          if (events.empty()) events = ": still here\n\n";
          return sink.write(events.data(), events.size());
        },
        [this](bool) {
          std::lock_guard lock(mutex_);
          --eventClients_;
        });
  });
  RouteWrite();
  RouteRelease();
}

void WebServer::RouteWrite() {
  server_->Post("/write", [this](const httplib::Request& request, httplib::Response& response) {
    nlohmann::json body;
    if (!AcceptedChange(request, response, config_.http, body)) return;
    if (!body.contains("station") || !body["station"].is_string() || !body.contains("gate") ||
        !body["gate"].is_string() || !body.contains("value")) {
      return Refuse(response, 400, "expected {\"station\": ..., \"gate\": ..., \"value\": ...}");
    }
    const std::string stationName = body["station"];
    const std::string gateName = body["gate"];
    Station* station = stations_(stationName);
    if (station == nullptr) return Refuse(response, 404, "no station '" + stationName + "'");
    const GateConfig* gate = nullptr;
    // The last gate of that name wins; a name with no gate leaves gate null, skips ParseWriteValue
    // and still submits the order.
    for (const auto& candidate : station->Config().gates) {
      if (candidate.name == gateName) gate = &candidate;
    }
    WriteOrder order;
    order.gate = gateName;
    order.origin = "the page (" + request.remote_addr + ")";
    order.requestText = body["value"].dump();
    std::string error;
    // A value that does not parse marks the order invalid instead of being refused here, so the
    // station answers it like any other write.
    if (gate != nullptr && !ParseWriteValue(body["value"], *gate, order.value, error)) order.invalid = error;
    order.deadline = station->WriteDeadline();
    // The promise is shared because the answer callback is copied into the order and runs on the
    // station's side while this thread waits on the future.
    auto answer = std::make_shared<std::promise<nlohmann::json>>();
    std::future<nlohmann::json> result = answer->get_future();
    order.answer = [answer, gate](const WriteOutcome& outcome) {
      // What machines get, and the same values as people read them.
      auto payload = nlohmann::json::parse(WriteResultPayload(gate, outcome));
      if (gate != nullptr && outcome.plcKnown) payload["text"] = ValueForPeople(*gate, outcome.gate);
      if (gate != nullptr && outcome.hadBefore) payload["before_text"] = ValueForPeople(*gate, outcome.before);
      answer->set_value(std::move(payload));
    };
    station->Submit(std::move(order));
    // The station answers every write: by its deadline when it is still
    // queued then, or when the write under way ends. A stopping gateway
    // answered the queued ones already; one under way may still be made.
    switch (WaitForAnswer(result, Clock::now() + kWriteAnswerTimeout, [station] { return station->WritesClosed(); })) {
      case AnswerWait::kAnswered: return Answer(response, 200, result.get());
      case AnswerWait::kStopping: return Refuse(response, 503, kStoppingUnderWay);
      case AnswerWait::kGaveUp: return Refuse(response, 504, "the station did not answer in time");
    }
  });
}

void WebServer::RouteRelease() {
  server_->Post("/release", [this](const httplib::Request& request, httplib::Response& response) {
    nlohmann::json body;
    if (!AcceptedChange(request, response, config_.http, body)) return;
    if (!body.contains("station") || !body["station"].is_string() || !body.contains("minutes") ||
        !body["minutes"].is_number()) {
      return Refuse(response, 400, "expected {\"station\": ..., \"minutes\": 1 to 60, or 0 to take the port back}");
    }
    const std::string stationName = body["station"];
    // Minutes may be fractional.
    const double minutes = body["minutes"];
    Station* station = stations_(stationName);
    if (station == nullptr) return Refuse(response, 404, "no station '" + stationName + "'");
    if (!station->Config().allowRelease) {
      return Refuse(response, 403, "releasing the port is off for this station (allow_release = false)");
    }
    // From 0 to 60 inclusive; 0 asks for the port back.
    if (!(minutes >= 0 && minutes <= kMostReleaseMinutes)) {
      return Refuse(response, 400, "a release lasts up to 60 minutes (0 takes the port back)");
    }
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> done = answer->get_future();
    station->RequestRelease(minutes, [answer](const std::string& error) { answer->set_value(error); });
    switch (WaitForAnswer(done, Clock::now() + kWriteAnswerTimeout, [station] { return station->WritesClosed(); })) {
      case AnswerWait::kAnswered: break;
      case AnswerWait::kStopping: return Refuse(response, 503, "gateway stopping");
      case AnswerWait::kGaveUp: return Refuse(response, 504, "the station did not answer in time");
    }
    // An empty error string from the station means the release was done.
    const std::string error = done.get();
    nlohmann::json payload = {{"ok", error.empty()}};
    if (!error.empty()) payload["error"] = error;
    const auto snapshot = state_.Station(stationName);
    // The end time is read from the state after the answer and is left out when the state has
    // none.
    if (snapshot && snapshot->releasedUntil) payload["until"] = IsoTime(*snapshot->releasedUntil);
    Answer(response, 200, payload);
  });
}

bool WebServer::Start(std::string& error) {
  bool ok = false;
  // Whether the chart file reads is checked once here and decides the layout's "chart" flag;
  // /chart.js reads it again per request.
  ReadWholeFile(config_.http.chartJs, ok);
  chartAvailable_ = ok;
  if (!server_->is_valid()) {
    error = "http: cannot serve HTTPS with cert_file '" + config_.http.certFile + "' and key_file '" +
            config_.http.keyFile + "' (PEM files, the key belonging to the certificate)";
    return false;
  }
  // Routes must be set before binding, and the server must be valid before either.
  Route();
  if (!server_->bind_to_port(config_.http.bind, config_.http.port)) {
    error = "http: cannot listen on " + config_.http.bind + ":" + std::to_string(config_.http.port);
    return false;
  }
  // Observers are added only after the bind succeeds, so a failed Start leaves none; a nonzero
  // observer_ tells Stop there are some to remove.
  observer_ = state_.AddObserver([this](const StationSnapshot& station) { OnStation(station); });
  partsObserver_ = state_.AddPartsObserver([this](const std::vector<PartReport>& parts) { OnParts(parts); });
  // Fills every slot with the current state, so a page opened before any change still gets its
  // stations.
  for (const auto& station : state_.Snapshot()) OnStation(station);
  if (const auto parts = state_.Parts(); !parts.empty()) OnParts(parts);
  // listen_after_bind blocks, so it runs on its own thread and Start returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const std::string url = std::string(config_.http.Tls() ? "https://" : "http://") + config_.http.bind + ":" +
                          std::to_string(config_.http.port) + "/";
  Log(Priority::kInfo,
      "http: live page on " + url +
          (config_.http.password.empty() ? "" : " (password required: HTTP basic authentication, any user name)") +
          (config_.http.writes ? "; the page may write writable gates" : "; read only"));
  if (!IsLoopbackAddress(config_.http.bind) && !config_.http.Tls()) {
    Log(Priority::kWarning,
        "http: the page is reachable from other machines over plain HTTP (insecure = true): its password "
        "crosses the network unencrypted");
  }
  if (!chartAvailable_) {
    Log(Priority::kNotice,
        "http: no plotting library at " + config_.http.chartJs + " (libjs-chart.js); the page shows no trend");
  }
  return true;
}

void WebServer::Stop() {
  // Resetting observer_ makes a second Stop, such as the destructor's, remove nothing again.
  if (observer_ != 0) {
    state_.RemoveObserver(observer_);
    state_.RemoveObserver(partsObserver_);
    observer_ = 0;
  }
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex and notified so waiting Events calls return at once and each stream ends
    // on its next call.
    stopping_ = true;
    changed_.notify_all();
  }
  // stop() makes listen_after_bind return, so the join that follows can complete.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace oxak7::gateway

// The live page as a user meets it: the gateway program on the simulator
// (pseudo-terminal, no broker) serving on a free loopback port, its HTTP
// side spoken to directly, and the page itself in headless Chromium.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <span>
#include <sstream>
#include <thread>

#include "gateway_fixture.h"
#include "headless_chromium.h"
#include "s5data/format.h"

namespace gatewaytest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One bound for the page coming up, event waits and browser waits; the concurrency test lets its
// streams live twice as long.
constexpr auto kWait = 15s;
// Whether this file exists decides which trend assertion the full browser test makes.
constexpr char kChartJs[] = "/usr/share/javascript/chart.js/chart.min.js";

// One station, press, on the pseudo-terminal ./plc0 with eight gates in two poll groups, fast
// every 0.1 and slow every 0.3. http is inserted into the [http] table and station into the
// station before its gates, so callers add keys such as writes, password_file or allow_release.
// MQTT is off, so no broker is needed; the gate missing reads DB99, which the tests expect to be
// refused as not in the PLC.
std::string Config(int httpPort, const std::string& http, const std::string& station = "") {
    return "[gateway]\nname = \"web\"\n[mqtt]\nenabled = false\n"
           "[http]\nport = " +
           std::to_string(httpPort) + "\n" + http +
           "[groups]\nfast = 0.1\nslow = 0.3\n"
           "[[station]]\nname = \"press\"\nport = \"./plc0\"\ntimeout_ms = 100\n" +
           station +
           "[[station.gate]]\nname = \"setpoint\"\naddress = \"DB1.DW0\"\nformat = \"KF\"\ngroup = \"fast\"\n"
           "writable = true\nmin = -1000\nmax = 1000\n"
           "[[station.gate]]\nname = \"temperature\"\naddress = \"DB10.DW6\"\nformat = \"KF\"\nscale = 0.1\n"
           "unit = \"°C\"\ngroup = \"fast\"\n"
           "[[station.gate]]\nname = \"status\"\naddress = \"DB10.DW3\"\nformat = \"KH\"\ngroup = \"fast\"\n"
           "[[station.gate]]\nname = \"valve\"\naddress = \"DB1.D1.3\"\ngroup = \"fast\"\nwritable = true\n"
           "[[station.gate]]\nname = \"mode\"\naddress = \"DB10.DW1\"\nformat = \"KY\"\ngroup = \"slow\"\n"
           "[[station.gate]]\nname = \"flow\"\naddress = \"DB20.DW2\"\nformat = \"KG\"\ngroup = \"slow\"\n"
           "[[station.gate]]\nname = \"dwell\"\naddress = \"DB10.DW8\"\nformat = \"KT\"\ngroup = \"fast\"\n"
           "[[station.gate]]\nname = \"missing\"\naddress = \"DB99.DW0\"\nformat = \"KF\"\ngroup = \"slow\"\n";
}

// Each test gets its own folder, a simulator on the pseudo-terminal plc0 in it and a free loopback
// port; the gateway starts only when a test calls StartGateway or builds one itself.
class WebPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_ = StartSimulator(folder_, "plc0");
        port_ = FreeLoopbackPort();
    }

    // Every run ends cleanly, with nothing from the sanitizers in its log.
    void TearDown() override {
        // Tests that run without gateway_, such as the bad-key test, skip these checks, as does
        // the SIGTERM test, which resets gateway_ after its own checks.
        if (!gateway_) return;
        // Stop returns the exit code; 0 means the gateway ended on its own terms.
        EXPECT_EQ(gateway_->Stop(), 0) << Log();
        EXPECT_EQ(Log().find("runtime error"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
    }

    void StartGateway(const std::string& http = "writes = true\n", const std::string& station = "") {
        gateway_ = std::make_unique<Gateway>(folder_, Config(port_, http, station));
        // Fails the test if the HTTP server does not answer within kWait.
        WaitForPage();
    }

    void WaitForPage() {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            httplib::Client client("127.0.0.1", port_);
            // Any response with a status, even an error, shows the server takes requests; a fresh
            // client each round avoids reusing a failed connection.
            if (auto answer = client.Get("/style.css"); answer && answer->status != 0) return;
            std::this_thread::sleep_for(100ms);
        }
        FAIL() << "the page never came up\n" << Log();
    }

    httplib::Client Client() {
        httplib::Client client("127.0.0.1", port_);
        // A 20 s read timeout exceeds kWait, so a quiet stream is ended by the receiver's own 15 s
        // check first.
        client.set_read_timeout(20, 0);
        return client;
    }

    // The events the page would receive, until `enough` takes what came so far.
    std::string Events(const std::function<bool(const std::string&)>& enough, httplib::Client& client) {
        std::string stream;
        const auto started = std::chrono::steady_clock::now();
        // The receiver returning false aborts the transfer: it stops once enough accepts the text
        // gathered so far or kWait has passed since the request, whichever comes first.
        client.Get("/events", [&](const char* data, std::size_t length) {
            stream.append(data, length);
            return !enough(stream) && std::chrono::steady_clock::now() - started < kWait;
        });
        return stream;
    }

    // The first station event that `accept` takes; null when none came in time.
    json StationWhere(const std::function<bool(const json&)>& accept) {
        json found;
        // Where the scan resumes, so each event is parsed once although the whole stream is handed
        // over on every chunk.
        std::size_t parsed = 0;
        auto client = Client();
        Events(
            [&](const std::string& stream) {
                constexpr std::string_view kHead = "event: station\ndata: ";
                for (auto at = stream.find(kHead, parsed); at != std::string::npos; at = stream.find(kHead, parsed)) {
                    const auto end = stream.find('\n', at + kHead.size());
                    // A line not yet complete waits for the next chunk; parsed still points before
                    // it, so it is scanned again then.
                    if (end == std::string::npos) return false;
                    // Resuming at this newline skips the event just parsed.
                    parsed = end;
                    const json station = json::parse(stream.substr(at + kHead.size(), end - at - kHead.size()));
                    if (accept(station)) {
                        found = station;
                        return true;
                    }
                }
                return false;
            },
            client);
        return found;
    }

    json Post(const std::string& path, const json& body, int expectedStatus = 200,
              const httplib::Headers& headers = {}) {
        auto client = Client();
        // A failed connection returns an empty json after EXPECT_TRUE has already recorded the
        // failure.
        const auto answer = client.Post(path.c_str(), headers, body.dump(), "application/json");
        EXPECT_TRUE(answer);
        if (!answer) return {};
        EXPECT_EQ(answer->status, expectedStatus) << path << " " << body << " " << answer->body;
        // A body that is no JSON becomes a discarded value instead of throwing.
        return json::parse(answer->body, nullptr, false);
    }

    json Write(const json& body, int expectedStatus = 200) { return Post("/write", body, expectedStatus); }

    // A word of the simulator's image in the gate's S5 notation.
    std::string ImageText(oxak7::s5data::Format format, std::uint8_t db, std::uint32_t word, int words = 1) {
        std::vector<std::uint16_t> values;
        for (int i = 0; i < words; ++i) values.push_back(sim_->ReadBlockWord(db, word + static_cast<std::uint32_t>(i)));
        const auto text = oxak7::s5data::WordsToText(format, values);
        EXPECT_TRUE(text.ok()) << text.error;
        return text.value;
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Valid only once gateway_ exists.
    std::string Log() { return gateway_->Process().Log(); }

    // The browser's profile lives in the test's folder.
    std::filesystem::path Profile() const { return folder_.Path() / "chromium"; }

    TempFolder folder_;
    std::unique_ptr<oxak7::sim::PlcSimulator> sim_;
    int port_ = 0;
    std::unique_ptr<Gateway> gateway_;
};

TEST_F(WebPageTest, StreamsTheLayoutFirstThenEachStationAsItChanges) {
    StartGateway();
    auto client = Client();
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>oxak7-gateway</title>"), std::string::npos);
    EXPECT_NE(client.Get("/app.js")->body.find("EventSource"), std::string::npos);

    // Streams until the first good quality appears, so both the layout and at least one station
    // event are in the text.
    const std::string stream =
        Events([](const std::string& s) { return s.find("\"quality\":\"good\"") != std::string::npos; }, client);
    const auto layout = stream.find("event: layout\ndata: ");
    const auto station = stream.find("event: station\ndata: ");
    // The layout must be the very first bytes of the stream.
    ASSERT_EQ(layout, 0U) << stream;
    ASSERT_NE(station, std::string::npos) << stream;
    // 20 is the length of "event: layout\ndata: "; the JSON runs from there to the next newline.
    const json first = json::parse(stream.substr(layout + 20, stream.find('\n', layout + 20) - layout - 20));
    EXPECT_EQ(first["gateway"], "web");
    // Gates come in Config's order: 0 is setpoint, which is writable, and 1 is temperature, which
    // is not.
    EXPECT_EQ(first["stations"][0]["gates"][1]["unit"], "°C");
    EXPECT_TRUE(first["stations"][0]["gates"][0]["writable"]);
    EXPECT_FALSE(first["stations"][0]["gates"][1]["writable"]);
    EXPECT_NE(Log().find("http: live page on http://127.0.0.1:" + std::to_string(port_) + "/"), std::string::npos)
        << Log();
}

TEST_F(WebPageTest, ServesAFewPagesAtOnceAndFreesTheSlotOfAPageThatWentAway) {
    StartGateway();
    // Four streaming pages fill the server's threads; a fifth stream must get 503 while the plain
    // page still loads.
    constexpr int kPages = 4;  // each open page holds one of the server's threads
    std::atomic<bool> leave{false};
    std::atomic<int> streaming{0};
    std::vector<std::thread> pages;
    for (int i = 0; i < kPages; ++i) {
        pages.emplace_back([&] {
            auto client = Client();
            bool counted = false;
            const auto started = std::chrono::steady_clock::now();
            client.Get("/events", [&](const char*, std::size_t) {
                // Counts each page once, at its first chunk.
                if (!std::exchange(counted, true)) ++streaming;
                // leave ends every stream; twice kWait bounds a stream that is never told to
                // leave.
                return !leave && std::chrono::steady_clock::now() - started < 2 * kWait;
            });
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (streaming < kPages && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // All four must be streaming before the fifth request, or its answer would not prove the
    // limit.
    ASSERT_EQ(streaming, kPages);
    auto client = Client();
    const auto refused = client.Get("/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(client.Get("/")->status, 200);  // the page itself still comes
    // After the pages leave their slots must free: the loop retries a new stream until it gets a
    // station event, each try bounded by Events' own kWait.
    leave = true;
    for (auto& page : pages) page.join();
    std::string stream;
    const auto free = std::chrono::steady_clock::now() + kWait;
    while (stream.find("event: station") == std::string::npos && std::chrono::steady_clock::now() < free) {
        stream = Events([](const std::string& s) { return s.find("event: station") != std::string::npos; }, client);
        if (stream.find("event: station") == std::string::npos) std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(stream.find("event: station"), std::string::npos);
}

// Whether a program other than the gateway can open the port and take its
// lock, as an engineer's programming software would.
bool AnotherProgramCanLock(const std::string& port) {
    // O_NONBLOCK keeps open from blocking on the terminal; O_NOCTTY keeps it from becoming the
    // test's controlling terminal.
    const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    // LOCK_NB fails at once while another holder has the lock; close releases the lock again right
    // away.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
}

// Finds a gate by name in a station event; no match returns null.
json GateIn(const json& station, const std::string& name) {
    for (const auto& gate : station["gates"]) {
        if (gate["name"] == name) return gate;
    }
    return {};
}

// The page says what every output says: the condition from the one table,
// with its label and reason, and the gates' quality meanwhile.
TEST_F(WebPageTest, TheStationsConditionFollowsThePlcAwayAndBack) {
    StartGateway();
    const json online = StationWhere([](const json& s) { return s["state"] == "online"; });
    ASSERT_FALSE(online.is_null()) << Log();
    EXPECT_EQ(online["label"], "online");
    EXPECT_EQ(GateIn(online, "setpoint")["quality"], "good");

    // The rule makes the simulator stop answering; the events expected are no_answer while the
    // port stays open, then reopening.
    sim_->SetFaults({oxak7::sim::ParseFaultRule("silent:every=1")}, 1);
    std::vector<json> seen;
    // Every event is kept, so the test can look for no_answer among them and print the last one if
    // reopening never comes.
    const json reopening = StationWhere([&seen](const json& s) {
        seen.push_back(s);
        return s["state"] == "reopening";
    });
    ASSERT_FALSE(reopening.is_null()) << seen.back();
    EXPECT_EQ(reopening["label"], "reopening the port");
    const auto silent = std::find_if(seen.begin(), seen.end(), [](const json& s) { return s["state"] == "no_answer"; });
    ASSERT_NE(silent, seen.end()) << "the PLC silent, the port still open";
    EXPECT_EQ((*silent)["label"], "no answer");
    const json kept = GateIn(reopening, "setpoint");
    EXPECT_EQ(kept["quality"], "stale") << kept;
    // setpoint was never written here, so its last good value is the simulator's initial 0.
    EXPECT_EQ(kept["text"], "0") << "the last value stays in view";
    EXPECT_NE(kept["problem"], "") << kept;

    sim_->ClearFaults();
    // Recovery needs both the state back online and a fresh good read of setpoint.
    const json back = StationWhere(
        [](const json& s) { return s["state"] == "online" && GateIn(s, "setpoint")["quality"] == "good"; });
    EXPECT_FALSE(back.is_null()) << Log();
}

// Each value as people read it, the same text MQTT's value says, with the
// S5 notation beside it and a bad gate's problem.
TEST_F(WebPageTest, EachValueIsSentAsPeopleReadItWithItsS5NotationAndAProblemWhereThereIsOne) {
    // KT 0x1250: time base 1, that is 0.1 s steps, and value 250, so 25 s; KG 20.0 fills two
    // words, DB20 words 2 and 3.
    sim_->WriteBlockWord(10, 8, 0x1250);  // KT 250.1: 25 s
    const auto kg = oxak7::s5data::ValueToWords(oxak7::s5data::Format::KG, 20.0);
    ASSERT_TRUE(kg.ok());
    sim_->WriteBlockWord(20, 2, kg.value[0]);
    sim_->WriteBlockWord(20, 3, kg.value[1]);
    StartGateway();
    // Waits until the slow flow and the fast dwell read good and missing has had its first read.
    const json station = StationWhere([](const json& s) {
        return GateIn(s, "flow")["quality"] == "good" && GateIn(s, "dwell")["quality"] == "good" &&
               GateIn(s, "missing")["problem"] != "not read yet";
    });
    ASSERT_FALSE(station.is_null()) << Log();
    struct Case {
        const char* gate;
        const char* text;
        const char* s5;
    };
    // Worked numbers: temperature's word 4660 (0x1234) times 0.1 is 466 °C; status KH 1000 is
    // 0x1000 = 4096; mode KY 16,3 is 16×256+3 = 4099. flow gets no s5 check.
    const Case cases[] = {
        {"dwell", "25 s", "250.1"},       {"temperature", "466 °C", "4660"},
        {"status", "4096", "1000"},       {"mode", "4099", "16,3"},
        {"setpoint", "0", "0"},           {"valve", "0", ""},
        {"flow", "20", nullptr /* KG */},
    };
    for (const auto& c : cases) {
        const json gate = GateIn(station, c.gate);
        EXPECT_EQ(gate["text"], c.text) << gate;
        if (c.s5 != nullptr) {
            EXPECT_EQ(gate["s5"], c.s5) << gate;
        }
        EXPECT_EQ(gate["problem"], "") << gate;
    }
    const json missing = GateIn(station, "missing");
    EXPECT_EQ(missing["quality"], "bad") << missing;
    EXPECT_EQ(missing["problem"], "DB 99 is not in the PLC") << missing;
    EXPECT_EQ(missing["text"], "") << missing;
    EXPECT_EQ(station["state"], "online") << "a refused address is the gate's fault, not the line's";
}

TEST_F(WebPageTest, WritesGoThroughTheStationsWritePathAndAnswerItsResult) {
    StartGateway();
    // The answer carries the value written, its text and the text before; 0 is the simulator's
    // initial setpoint.
    const json done = Write({{"station", "press"}, {"gate", "setpoint"}, {"value", -42}});
    EXPECT_EQ(done["ok"], true) << done;
    EXPECT_EQ(done["value"], -42) << done;
    EXPECT_EQ(done["text"], "-42") << done;
    EXPECT_EQ(done["before_text"], "0") << done;
    // KF is a signed 16-bit word, so -42 is stored as 65494.
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42));

    EXPECT_EQ(Write({{"station", "press"}, {"gate", "valve"}, {"value", 1}})["ok"], true);
    // valve is DB1.D1.3, bit 3 of word 1, so writing 1 sets the word to 8.
    EXPECT_EQ(sim_->ReadBlockWord(1, 1), 1U << 3);

    struct Refused {
        json body;
        int status;
        const char* error;
    };
    // Refusals by the station come back 200 with ok false: temperature is read-only, 5000 exceeds
    // max 1000, and a string is ambiguous. An unknown station is 404 and a missing value 400.
    const Refused refused[] = {
        {{{"station", "press"}, {"gate", "temperature"}, {"value", 1}}, 200, "read-only"},
        {{{"station", "press"}, {"gate", "setpoint"}, {"value", 5000}}, 200, "1000"},
        {{{"station", "press"}, {"gate", "setpoint"}, {"value", "12"}}, 200, "ambiguous"},
        {{{"station", "press"}, {"gate", "nothing"}, {"value", 1}}, 200, "no gate 'nothing'"},
        {{{"station", "mill"}, {"gate", "setpoint"}, {"value", 1}}, 404, "no station 'mill'"},
        {{{"station", "press"}, {"gate", "setpoint"}}, 400, "expected"},
    };
    for (const auto& r : refused) {
        const json answer = Write(r.body, r.status);
        EXPECT_EQ(answer["ok"], false) << r.body;
        EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer;
    }
    // None of the refused writes may have touched the word.
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42));
    // Releasing the port is a station's own switch.
    const json release = Post("/release", {{"station", "press"}, {"minutes", 5}}, 403);
    // This Config lacks allow_release, so release is refused with 403 and the error names that
    // key.
    EXPECT_NE(release["error"].get<std::string>().find("allow_release"), std::string::npos) << release;

    // A form of another site cannot send JSON without asking first.
    auto client = Client();
    // A form post is a request a browser sends across sites without a preflight; only JSON is
    // taken, so it gets 415 and nothing is written.
    const auto form = client.Post("/write", "station=press&gate=setpoint&value=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 415);
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42));
}

// SIGTERM while page writes wait on a slow line: the queued ones are
// answered "gateway stopping" at once, whoever waits on the one under way
// stops waiting, and the gateway ends without serving the queue first. No
// write is made that was not answered as made or as possibly under way.
TEST_F(WebPageTest, SigtermAnswersThePageWritesWaitingAndEndsAtOnce) {
    // write_timeout 60 keeps queued writes waiting far beyond the test, so only the stopping
    // gateway can end them quickly.
    StartGateway("writes = true\n", "write_timeout = 60\n");
    // One write made before the line is slowed shows the write path works.
    ASSERT_EQ(Write({{"station", "press"}, {"gate", "setpoint"}, {"value", 1}})["ok"], true) << Log();
    // Every transaction now takes 80 ms longer; writesBefore separates the writes below from the
    // first one.
    sim_->SetFaults({oxak7::sim::ParseFaultRule("delay:every=1,ms=80")}, 1);
    const auto writesBefore = sim_->Counters().writesCommitted;

    constexpr int kWriters = 4;
    struct Answered {
        int status = 0;
        json body;
        std::chrono::steady_clock::time_point at{};
    };
    std::vector<Answered> answered(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
        // Each thread records status, body and time of its answer; a failed connection leaves
        // status 0, which fails the check below.
        writers.emplace_back([this, i, &answered] {
            auto client = Client();
            const auto answer =
                client.Post("/write", json{{"station", "press"}, {"gate", "setpoint"}, {"value", 10 + i}}.dump(),
                            "application/json");
            if (!answer) return;
            answered[static_cast<std::size_t>(i)] = {answer->status, json::parse(answer->body, nullptr, false),
                                                     std::chrono::steady_clock::now()};
        });
    }
    // Each write takes a few slow transactions: most are still queued.
    std::this_thread::sleep_for(300ms);
    const auto signalled = std::chrono::steady_clock::now();
    gateway_->Process().Signal(SIGTERM);
    // Waits up to 20000 ms; seconds counts from the signal to the process's end.
    const int code = gateway_->Process().Wait(20000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    for (auto& writer : writers) writer.join();
    std::printf("SIGTERM with %d page writes waiting on a slow line: stopped in %.3f s\n", kWriters, seconds);
    EXPECT_EQ(code, 0) << Log();
    // More than 4 s fails.
    EXPECT_LT(seconds, 4.0) << "goal: 2 s\n" << Log();

    // made counts answers saying written, stopping counts 503 answers from the shutdown, and
    // underWay counts those of them saying the write was under way and may still have happened.
    std::size_t made = 0, stopping = 0, underWay = 0;
    for (const auto& answer : answered) {
        ASSERT_NE(answer.status, 0) << "every page write is answered";
        // The station's own answer (before the signal, or the write under
        // way ending just after it) or the stopping gateway's.
        if (answer.status == 200) {
            made += answer.body.value("ok", false) ? 1 : 0;
            continue;
        }
        // A non-200 answer must come after the signal; one before it would be a refusal with
        // nothing to do with stopping.
        EXPECT_GE(answer.at, signalled) << answer.body;
        EXPECT_EQ(answer.status, 503) << answer.body;
        const std::string error = answer.body.value("error", "");
        EXPECT_EQ(error.rfind("gateway stopping", 0), 0U) << answer.body;
        ++stopping;
        underWay += error.find("under way") != std::string::npos ? 1 : 0;
    }
    EXPECT_GE(stopping, 1U) << "writes were still waiting at the signal";
    EXPECT_LE(underWay, 1U) << "one write at a time is under way";
    const auto writesMade = sim_->Counters().writesCommitted - writesBefore;
    // Every write answered as made reached the simulator, and only the one under way may add to
    // that: made 1 and underWay 1 allow 1 or 2 writes.
    EXPECT_GE(writesMade, made);
    EXPECT_LE(writesMade, made + underWay) << "no write made after its answer said it was not";
    EXPECT_EQ(Log().find("runtime error"), std::string::npos) << Log();
    // The process has already ended; with gateway_ reset, TearDown skips its checks.
    gateway_.reset();
}

// A browser names where a request comes from; only the page's own origin
// may change the PLC. Clients that are no browser name nothing and pass.
// Every page is kept out of other sites' frames, and a request body is
// small.
TEST_F(WebPageTest, ChangesComeOnlyFromThePagesOwnOriginInASmallBody) {
    StartGateway();
    // The page's own origin as a browser names it: scheme, host and port.
    const std::string self = "http://127.0.0.1:" + std::to_string(port_);
    struct Case {
        httplib::Headers headers;
        bool taken;
    };
    // A foreign or null Origin, another port, or a cross-site or same-site Sec-Fetch-Site is
    // refused, even when paired with same-origin; the own origin, none from a typed address, or no
    // such headers at all pass.
    const Case cases[] = {
        {{{"Origin", "http://evil.example"}}, false},
        {{{"Origin", "null"}}, false},
        {{{"Origin", "http://127.0.0.1:1"}}, false},  // another port
        {{{"Sec-Fetch-Site", "cross-site"}}, false},
        {{{"Sec-Fetch-Site", "same-site"}}, false},
        {{{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}}, false},
        {{{"Origin", self}, {"Sec-Fetch-Site", "same-origin"}}, true},
        {{{"Origin", self}}, true},
        {{{"Sec-Fetch-Site", "none"}}, true},
        {{}, true},  // curl, a script
    };
    // Each case writes a different value, 1 to 10, so the read-back tells whether this case's
    // write landed.
    int value = 0;
    for (const auto& c : cases) {
        ++value;
        const json answer = Post("/write", {{"station", "press"}, {"gate", "setpoint"}, {"value", value}},
                                 c.taken ? 200 : 403, c.headers);
        EXPECT_EQ(answer["ok"], c.taken) << answer;
        EXPECT_EQ(sim_->ReadBlockWord(1, 0) == value, c.taken) << answer;
    }
    // Release is refused for the origin as well, with an error naming the page's own origin.
    const json release =
        Post("/release", {{"station", "press"}, {"minutes", 1}}, 403, {{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_NE(release["error"].get<std::string>().find("own page"), std::string::npos) << release;

    auto client = Client();
    // Over 5000 bytes of padding: the server answers 413 and nothing is written.
    const std::string big =
        json{{"station", "press"}, {"gate", "setpoint"}, {"value", 7}, {"pad", std::string(5000, ' ')}}.dump();
    const auto tooBig = client.Post("/write", big, "application/json");
    ASSERT_TRUE(tooBig);
    EXPECT_EQ(tooBig->status, 413);
    EXPECT_NE(sim_->ReadBlockWord(1, 0), 7);

    // Every response, including a 404 for an unknown path, carries both framing headers.
    for (const char* path : {"/", "/app.js", "/style.css", "/nothing"}) {
        const auto answer = client.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'") << path;
        EXPECT_EQ(answer->get_header_value("X-Frame-Options"), "DENY") << path;
    }
}

// What a request carries reaches the log only escaped: a newline in it
// cannot begin a line of its own with a priority of its choosing.
TEST_F(WebPageTest, ARequestsFieldsCannotForgeALogLine) {
    StartGateway();
    // A newline followed by a priority prefix like <2> would start a line of its own if written
    // raw.
    const std::string forged = "\n<2>station press: the PLC is on fire";
    EXPECT_EQ(Write({{"station", "press"}, {"gate", "setpoint" + forged}, {"value", 1}})["ok"], false);
    EXPECT_EQ(Write({{"station", "press"}, {"gate", "setpoint"}, {"value", {{"s5", "1" + forged}}}})["ok"], false);
    // The changed station name matches no station, hence 404.
    EXPECT_EQ(Write({{"station", "press" + forged}, {"gate", "setpoint"}, {"value", 1}}, 404)["ok"], false);
    // Stopping first makes the log complete before it is read.
    ASSERT_EQ(gateway_->Stop(), 0);
    const std::string log = Log();
    // The newline appears escaped as \x0A inside the gate's name.
    EXPECT_NE(log.find("setpoint\\x0A<2>station press: the PLC is on fire"), std::string::npos) << log;
    std::istringstream lines(log);
    // Every line must start with a one-digit priority in angle brackets, and none with the forged
    // <2>.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("<2>", 0), std::string::npos) << line;
        EXPECT_TRUE(line.size() >= 3 && line[0] == '<' && std::isdigit(static_cast<unsigned char>(line[1])) &&
                    line[2] == '>')
            << line;
    }
}

// With a certificate the page is HTTPS only: the password and the values
// travel encrypted, and a client that trusts the test's CA sees the page.
TEST_F(WebPageTest, WithACertificateThePageIsServedOverHttps) {
    // Built directly because WaitForPage speaks plain HTTP; the loop below polls over TLS instead.
    const TestCertificates made = MakeTestCertificates(folder_, "page");
    const std::string file = folder_.Write("page.password", "s3cret\n");
    gateway_ = std::make_unique<Gateway>(
        folder_, Config(port_, "writes = true\npassword_file = \"" + file + "\"\ncert_file = \"" + made.certFile +
                                   "\"\nkey_file = \"" + made.keyFile + "\"\n"));
    httplib::SSLClient client("127.0.0.1", port_);
    client.set_ca_cert_path(made.caFile.c_str());
    client.enable_server_certificate_verification(true);
    // The file's trailing newline is not part of the password, and the user name is arbitrary.
    client.set_basic_auth("anyone", "s3cret");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    auto page = client.Get("/");
    // The server may not listen yet, so failed requests are retried until kWait.
    while (!page && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        page = client.Get("/");
    }
    ASSERT_TRUE(page) << httplib::to_string(page.error()) << Log();
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    const auto write = client.Post("/write", json{{"station", "press"}, {"gate", "setpoint"}, {"value", 12}}.dump(),
                                   "application/json");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 200) << write->body;
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 12);
    EXPECT_NE(Log().find("http: live page on https://127.0.0.1:" + std::to_string(port_) + "/"), std::string::npos)
        << Log();

    // Plain HTTP on the TLS port must not give a 200: either the connection fails or an error
    // status comes back.
    httplib::Client plain("127.0.0.1", port_);
    plain.set_basic_auth("anyone", "s3cret");
    const auto refused = plain.Get("/");
    EXPECT_TRUE(!refused || refused->status != 200) << "plain HTTP gets no page";
    httplib::SSLClient stranger("127.0.0.1", port_);  // trusts only the system's CAs
    stranger.enable_server_certificate_verification(true);
    // Without the test's CA the certificate cannot be verified, so the request fails outright.
    EXPECT_FALSE(stranger.Get("/"));
}

TEST_F(WebPageTest, AKeyThatIsNoKeyStopsTheGatewayWithAReason) {
    const TestCertificates made = MakeTestCertificates(folder_, "page");
    const std::string notAKey = folder_.Write("not.key", "no key\n");
    // A key file holding text that is no key: the gateway must exit non-zero within 10 s and log
    // why.
    Gateway gateway(folder_, Config(port_, "cert_file = \"" + made.certFile + "\"\nkey_file = \"" + notAKey + "\"\n"));
    EXPECT_NE(gateway.Process().Wait(10000), 0);
    EXPECT_NE(gateway.Process().Log().find("http: cannot serve HTTPS with cert_file"), std::string::npos)
        << gateway.Process().Log();
}

// The programming port handed to an engineer: the gateway closes it, so
// another program can open and lock it, and opens it again on request.
TEST_F(WebPageTest, ThePortIsReleasedForAWhileAndTakenBack) {
    StartGateway("writes = true\n", "allow_release = true\n");
    ASSERT_FALSE(StationWhere([](const json& s) { return s["state"] == "online"; }).is_null()) << Log();
    const std::string port = (folder_.Path() / "plc0").string();
    // While online the gateway holds the port's lock, so another flock fails.
    EXPECT_FALSE(AnotherProgramCanLock(port)) << "the gateway holds its port";

    const json released = Post("/release", {{"station", "press"}, {"minutes", 2}});
    ASSERT_EQ(released["ok"], true) << released;
    ASSERT_TRUE(released["until"].is_string()) << released;
    const json station = StationWhere([](const json& s) { return s["state"] == "released"; });
    ASSERT_FALSE(station.is_null()) << Log();
    // The stream's until matches the one the release answer gave.
    EXPECT_EQ(station["until"], released["until"]);
    EXPECT_EQ(station["label"], "released to an engineer");
    EXPECT_TRUE(AnotherProgramCanLock(port)) << Log();
    EXPECT_EQ(GateIn(station, "setpoint")["quality"], "stale") << station;

    struct Refused {
        json body;
        int status;
        const char* error;
    };
    // Minutes beyond 60 or below 0 are refused, a string by its type, an unknown station with 404.
    const Refused refused[] = {
        {{{"station", "press"}, {"minutes", 61}}, 400, "up to 60 minutes"},
        {{{"station", "press"}, {"minutes", -1}}, 400, "up to 60 minutes"},
        {{{"station", "press"}, {"minutes", "5"}}, 400, "expected"},
        {{{"station", "mill"}, {"minutes", 5}}, 404, "no station 'mill'"},
    };
    for (const auto& r : refused) {
        const json answer = Post("/release", r.body, r.status);
        EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer;
    }

    // Zero minutes takes the port back at once, and the answer then has no until.
    const json back = Post("/release", {{"station", "press"}, {"minutes", 0}});
    EXPECT_EQ(back["ok"], true) << back;
    EXPECT_FALSE(back.contains("until")) << back;
    const json online = StationWhere(
        [](const json& s) { return s["state"] == "online" && GateIn(s, "setpoint")["quality"] == "good"; });
    ASSERT_FALSE(online.is_null()) << Log();
    EXPECT_FALSE(online.contains("until"));
    EXPECT_FALSE(AnotherProgramCanLock(port)) << "the gateway holds its port again";
}

TEST_F(WebPageTest, WithoutPageWritesInTheConfigurationEveryWriteIsRefused) {
    // An empty http section leaves writes out: writes are refused 403 and the log says read only.
    StartGateway("");
    const json answer = Write({{"station", "press"}, {"gate", "setpoint"}, {"value", 7}}, 403);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 0);
    EXPECT_NE(Log().find("read only"), std::string::npos) << Log();
}

TEST_F(WebPageTest, APasswordFileGuardsEveryPath) {
    // The trailing newline is not part of the password.
    const std::string file = folder_.Write("page.password", "s3cret\n");
    StartGateway("writes = true\npassword_file = \"" + file + "\"\n");
    auto client = Client();
    // Static files, the event stream and the plotting library alike need the password.
    for (const char* path : {"/", "/app.js", "/events", "/chart.js"}) {
        const auto answer = client.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 401) << path;
        EXPECT_EQ(answer->get_header_value("WWW-Authenticate").rfind("Basic ", 0), 0U) << path;
    }
    const auto post = client.Post("/write", json{{"station", "press"}, {"gate", "setpoint"}, {"value", 9}}.dump(),
                                  "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 401);
    client.set_basic_auth("anyone", "wrong");
    EXPECT_EQ(client.Get("/")->status, 401);
    client.set_basic_auth("anyone", "s3cret");
    EXPECT_EQ(client.Get("/")->status, 200);
    EXPECT_EQ(
        client
            .Post("/write", json{{"station", "press"}, {"gate", "setpoint"}, {"value", 9}}.dump(), "application/json")
            ->status,
        200);
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 9);
    EXPECT_NE(Log().find("password required"), std::string::npos) << Log();
}

// Another site whose name resolves to 127.0.0.1 would be the page's own
// origin in the browser; its requests carry its own name in Host.
TEST_F(WebPageTest, OnLoopbackThePageAnswersOnlyToALoopbackHostName) {
    StartGateway();
    const std::string port = ":" + std::to_string(port_);
    auto client = Client();
    // Only the status is read: an event stream that were served would not end.
    const auto statusOf = [&client](const char* path, const std::string& host) {
        int status = 0;
        client.Get(
            path, {{"Host", host}},
            [&status](const httplib::Response& response) {
                // Returning false once the headers are in aborts the request, so a stream's status
                // is read without waiting for it to end.
                status = response.status;
                return false;
            },
            [](const char*, std::size_t) { return false; });
        return status;
    };
    // A foreign host name on the loopback port is refused 403 on pages and the stream alike.
    for (const char* path : {"/", "/app.js", "/events"})
        EXPECT_EQ(statusOf(path, "rebind.example" + port), 403) << path;
    // localhost with the same port is accepted.
    EXPECT_EQ(statusOf("/events", "localhost" + port), 200);
    const auto write =
        client.Post("/write", {{"Host", "rebind.example" + port}},
                    json{{"station", "press"}, {"gate", "setpoint"}, {"value", 5}}.dump(), "application/json");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 403);
    // The write with a foreign Host was refused, so the word keeps its initial 0.
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 0);

    for (const std::string& host : {"localhost" + port, "127.0.0.1" + port}) {
        const auto answer = client.Get("/", {{"Host", host}});
        ASSERT_TRUE(answer) << host;
        EXPECT_EQ(answer->status, 200) << host;
    }
}

TEST_F(WebPageTest, TheDemoRunsOnTheBuiltInSimulatorWithoutABroker) {
    // Runs the gateway as its own child on the example configuration, --http choosing the port;
    // the fixture's simulator is not used.
    Child demo({GatewayPath(), "--config", OXAK7_SOURCE_DIR "/examples/demo.toml", "--http", std::to_string(port_)},
               folder_.Path(), "demo.log");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string stream;
    // Each round opens a new stream until one shows a station online; an empty stream means the
    // server is not up yet.
    while (std::chrono::steady_clock::now() < deadline && stream.find("\"state\":\"online\"") == std::string::npos) {
        auto client = Client();
        stream =
            Events([](const std::string& s) { return s.find("\"state\":\"online\"") != std::string::npos; }, client);
        if (stream.empty()) std::this_thread::sleep_for(100ms);
    }
    // The gate exactly as serialized, keys in alphabetical order as the JSON library writes them:
    // the demo's word 4660 shown as 466 °C.
    EXPECT_NE(stream.find("\"name\":\"temperature\",\"problem\":\"\",\"quality\":\"good\",\"s5\":\"4660\","
                          "\"text\":\"466 °C\""),
              std::string::npos)
        << stream;
    demo.Signal(SIGTERM);
    EXPECT_EQ(demo.Wait(10000), 0) << demo.Log();
    EXPECT_NE(demo.Log().find("built-in PLC simulator on "), std::string::npos) << demo.Log();
    // No MQTT lines in the log, so the demo runs without a broker.
    EXPECT_EQ(demo.Log().find(">mqtt "), std::string::npos) << demo.Log();
}

// The gate rows as the browser shows them: name -> [value, quality].
constexpr char kRows[] =
    "Object.fromEntries([...document.querySelectorAll('tr[data-gate]')].map(r => [r.dataset.gate, "
    "[r.querySelector('.value').firstChild ? r.querySelector('.value').firstChild.textContent : '', "
    "r.querySelector('.quality').textContent]]))";

// Used in failure messages: the page's address and its visible text.
constexpr char kPageText[] = "location.href + '\\n' + document.body.innerText";

// json(text).dump() quotes and escapes text as a JavaScript string; optional chaining makes a
// missing row false instead of an exception.
std::string ValueIs(const std::string& gate, const std::string& text) {
    return "document.querySelector('tr[data-gate=\"" + gate +
           "\"] .value')?.firstChild?.textContent === " + json(text).dump();
}

// The S5 notation shown beside each value: name -> text ("" where none).
constexpr char kHints[] =
    "Object.fromEntries([...document.querySelectorAll('tr[data-gate]')].map(r => [r.dataset.gate, "
    "r.querySelector('.value .s5') ? r.querySelector('.value .s5').textContent : '']))";

// True once all eight rows are read: each gate good except missing, which is bad with the PLC's
// refusal as its problem.
constexpr char kAllReadButTheMissingGate[] =
    "document.querySelectorAll('td.quality').length === 8 && "
    "[...document.querySelectorAll('tr[data-gate]')].every(r => r.querySelector('.quality').textContent === "
    "(r.dataset.gate === 'missing' ? 'bad' : 'good')) && "
    "document.querySelector('tr[data-gate=\"missing\"] .problem')?.textContent === 'DB 99 is not in the PLC'";

// The gateway's other parts (here its Modbus server, which needs no broker)
// are shown with their condition and figures in the order they give them.
TEST_F(WebPageTest, TheBrowserShowsTheGatewaysOtherParts) {
    // Browser tests skip, with the reason, where Chromium cannot start.
    HeadlessChromium browser;
    std::string reason;
    if (!browser.Start(Profile(), reason)) GTEST_SKIP() << "SKIPPED: browser tests: " << reason;
    // A second free port for the Modbus server, which maps setpoint to register 0.
    const int modbusPort = FreeLoopbackPort();
    StartGateway("writes = true\n[modbus]\nenabled = true\nport = " + std::to_string(modbusPort) + "\n",
                 "[[station.modbus]]\ngate = \"setpoint\"\nregister = 0\n");
    browser.Navigate(Url());
    ASSERT_TRUE(
        browser.WaitUntil("document.getElementById('parts')?.hidden === false && "
                          "document.querySelector('#parts [data-part=\"modbus\"] .condition')?.textContent "
                          "=== 'ok'",
                          kWait))
        << browser.Evaluate(kPageText).dump() << Log();
    const json figures = browser.Evaluate(
        "[...document.querySelectorAll('#parts [data-part=\"modbus\"] [data-figure]')].map(e => e.textContent)");
    ASSERT_TRUE(figures.is_array()) << figures.dump();
    const auto shown = figures.get<std::vector<std::string>>();
    ASSERT_FALSE(shown.empty());
    // No Modbus client has connected, so requests is 0 and shown first; connections refused comes
    // somewhere after it.
    EXPECT_EQ(shown.front(), "requests 0") << figures.dump();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "connections refused 0"), shown.end()) << figures.dump();
}

TEST_F(WebPageTest, TheBrowserShowsTheImageFollowsChangesWritesAndFitsAPhone) {
    HeadlessChromium browser;
    std::string reason;
    // One loud line where Chromium cannot run here; the rest of the tests decide.
    if (!browser.Start(Profile(), reason)) GTEST_SKIP() << "SKIPPED: browser tests: " << reason;
    sim_->WriteBlockWord(10, 8, 0x1250);  // KT 250.1: 25 s
    const auto kg = oxak7::s5data::ValueToWords(oxak7::s5data::Format::KG, 20.0);
    ASSERT_TRUE(kg.ok());
    sim_->WriteBlockWord(20, 2, kg.value[0]);
    sim_->WriteBlockWord(20, 3, kg.value[1]);
    StartGateway("writes = true\ntrend_minutes = 0.5\n");
    // A desktop-sized viewport first; the phone size comes later.
    browser.Size(1000, 820, false);
    browser.Navigate(Url());
    ASSERT_TRUE(browser.WaitUntil(kAllReadButTheMissingGate, kWait)) << browser.Evaluate(kPageText).dump() << Log();

    // Each value as people read it, the S5 notation as a hint beside it.
    using oxak7::s5data::Format;
    const json rows = browser.Evaluate(kRows);
    // missing shows an en dash instead of a value.
    const json expected = {
        {"setpoint", {"0", "good"}},  {"temperature", {"466 °C", "good"}},  // 0x1234 x 0.1
        {"status", {"4096", "good"}}, {"valve", {"0", "good"}},
        {"mode", {"4099", "good"}},   {"flow", {"20", "good"}},
        {"dwell", {"25 s", "good"}},  {"missing", {"–", "bad"}},
    };
    EXPECT_EQ(rows, expected) << rows.dump();
    const json hints = browser.Evaluate(kHints);
    // A hint shows only where the notation differs from the text: KF 4660 beside 466 °C, but none
    // for setpoint's 0 or flow's KG.
    const json expectedHints = {
        {"setpoint", ""},      {"temperature", "KF 4660"},
        {"status", "KH 1000"}, {"valve", ""},
        {"mode", "KY 16,3"},   {"flow", ""},  // the notation says what the value says: no hint
        {"dwell", "KT 250.1"}, {"missing", ""},
    };
    EXPECT_EQ(hints, expectedHints) << hints.dump();
    EXPECT_EQ(browser.Evaluate("document.querySelector('.state').textContent"), "online");
    // The statistics read a round time with one decimal and its maximum, a nonzero round count,
    // and no writes yet.
    EXPECT_EQ(
        browser.Evaluate("/^round \\d+\\.\\d ms \\(max \\d+\\.\\d\\)$/.test("
                         "document.querySelector('[data-stat=\"round\"]').textContent) && "
                         "/^[1-9]\\d* rounds$/.test(document.querySelector('[data-stat=\"rounds\"]').textContent) && "
                         "document.querySelector('[data-stat=\"writes\"]').textContent === '0 writes, 0 refused'"),
        true)
        << browser.Evaluate("document.querySelector('.stats').textContent");
    // Two writable gates, setpoint and valve, so two write buttons.
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('button.write').length"), 2);
    // With the library installed the plot must appear; without it the note about the missing
    // library shows.
    if (access(kChartJs, R_OK) == 0) {
        EXPECT_TRUE(
            browser.WaitUntil("typeof Chart !== 'undefined' && !document.querySelector('.plot').hidden", kWait));
    } else {
        EXPECT_EQ(browser.Evaluate("document.getElementById('trend-note').hidden"), false);
    }

    // A value changed in the PLC reaches the page, and the trend follows it.
    for (int step = 0; step < 12; ++step) {
        // Twelve steps 250 ms apart, three seconds between 160 and 240, that is 16.0 and 24.0 °C,
        // give the trend points to draw.
        sim_->WriteBlockWord(10, 6, static_cast<std::uint16_t>(200 + std::lround(40 * std::sin(step / 2.0))));
        std::this_thread::sleep_for(250ms);
    }
    // 235 reads as 23.5 °C through the 0.1 scale; setpoint 77, written in the PLC directly, must
    // also reach the page.
    sim_->WriteBlockWord(10, 6, 235);
    sim_->WriteBlockWord(1, 0, 77);
    EXPECT_TRUE(browser.WaitUntil(ValueIs("temperature", "23.5 °C") + " && " + ValueIs("setpoint", "77"), kWait))
        << browser.Evaluate(kRows).dump();

    // A write from the page asks about one value, old -> new, and writes
    // exactly that one, whatever the field holds by the time of "Yes".
    browser.Evaluate("document.querySelector('tr[data-gate=\"setpoint\"] button.write').click()");
    // abc is no number, so no question opens.
    browser.Evaluate(
        "document.getElementById('write-value').value = 'abc'; document.getElementById('write-ask').click()");
    EXPECT_EQ(browser.Evaluate("document.getElementById('write-question').hidden"), true) << "no number, no question";
    browser.Evaluate(
        "document.getElementById('write-value').value = '-42'; document.getElementById('write-ask').click()");
    // The question names station, gate, address and old → new value.
    EXPECT_EQ(browser.Evaluate("document.getElementById('write-question').textContent"),
              "Write press/setpoint (DB1.DW0) in the PLC: 77 → -42?");
    EXPECT_EQ(browser.Evaluate("document.getElementById('write-value').readOnly"), true);
    // Changing the read-only field and firing input after the question must not change what
    // confirm writes.
    browser.Evaluate(
        "document.getElementById('write-value').value = '-999';"
        "document.getElementById('write-value').dispatchEvent(new Event('input', { bubbles: true }))");
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 77) << "written before it was confirmed";
    browser.Evaluate("document.getElementById('write-confirm').click()");
    ASSERT_TRUE(browser.WaitUntil("document.getElementById('write-result').textContent.startsWith('Written')", kWait))
        << browser.Evaluate("document.getElementById('write-result').textContent");
    EXPECT_EQ(browser.Evaluate("document.getElementById('write-result').textContent"),
              "Written: the PLC holds -42 (was 77).");
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42)) << "the value confirmed, not the field's";
    EXPECT_TRUE(browser.WaitUntil(ValueIs("setpoint", "-42"), kWait));
    // 5000 exceeds the max of 1000, so the station refuses and the word keeps -42.
    browser.Evaluate(
        "document.getElementById('write-value').value = '5000'; document.getElementById('write-ask').click();"
        "document.getElementById('write-confirm').click()");
    ASSERT_TRUE(
        browser.WaitUntil("document.getElementById('write-result').textContent.startsWith('Not written')", kWait));
    const std::string refusal = browser.Evaluate("document.getElementById('write-result').textContent");
    EXPECT_NE(refusal.find("outside the gate's limits"), std::string::npos) << refusal;
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42));
    browser.Evaluate("document.getElementById('write').close()");
    // Evaluate awaits the promise, so this holds 1.2 s for one more trend frame before the
    // screenshot.
    browser.Evaluate("new Promise(r => setTimeout(r, 1200))");  // one more trend frame
    browser.Screenshot(std::filesystem::path(OXAK7_ARTIFACTS_DIR) / "gateway-page.png");

    // At a phone's width: nothing wider than the screen, every value in view.
    browser.Size(390, 844, true);
    // Gives the layout 300 ms to settle at the new size.
    browser.Evaluate("new Promise(r => setTimeout(r, 300))");
    // (A mobile viewport widens to what overflows, so the bound is the screen's width.)
    EXPECT_EQ(
        browser.Evaluate("Math.max(document.documentElement.scrollWidth, document.body.scrollWidth, "
                         "...[...document.body.querySelectorAll('*')].map(e => e.getBoundingClientRect().right))"),
        390);
    // Each name, value and quality cell lies within 0 to 390 px and is wider than 40 px.
    EXPECT_EQ(browser.Evaluate("[...document.querySelectorAll('td.value, td.name, td.quality')].every(c => {"
                               " const box = c.getBoundingClientRect(); return box.left >= 0 && box.right <= 390"
                               " && box.width > 40; })"),
              true);
    EXPECT_EQ(browser.Evaluate(kRows)["setpoint"][0], "-42");
    browser.Screenshot(std::filesystem::path(OXAK7_ARTIFACTS_DIR) / "gateway-page-phone.png");

    // The gateway ends cleanly while the page listens, and the page tells.
    EXPECT_EQ(gateway_->Stop(), 0) << Log();
    // Once the gateway ends, the page's link indicator turns to lost.
    EXPECT_TRUE(browser.WaitUntil("document.getElementById('link').dataset.link === 'lost'", kWait));
}

TEST_F(WebPageTest, ThePageWorksWithoutThePlottingLibraryAndSaysSo) {
    HeadlessChromium browser;
    std::string reason;
    // One loud line where Chromium cannot run here; the rest of the tests decide.
    if (!browser.Start(Profile(), reason)) GTEST_SKIP() << "SKIPPED: browser tests: " << reason;
    // chart_js names a file that does not exist, so the page must work without it and say to
    // install libjs-chart.js; without writes in the configuration, no write or release buttons
    // appear.
    StartGateway("chart_js = \"" + (folder_.Path() / "no-chart.js").string() + "\"\n");
    browser.Navigate(Url());
    ASSERT_TRUE(browser.WaitUntil(ValueIs("status", "4096"), kWait)) << browser.Evaluate(kPageText).dump() << Log();
    EXPECT_EQ(browser.Evaluate("document.getElementById('trend-note').hidden"), false);
    EXPECT_NE(
        browser.Evaluate("document.getElementById('trend-note').textContent").get<std::string>().find("libjs-chart.js"),
        std::string::npos);
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('td.plot-choice input').length"), 0);
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('button.write').length"), 0);  // writes are off
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('button.release').length"), 0);
    EXPECT_NE(Log().find("no plotting library"), std::string::npos) << Log();
}

// The page's button hands the port over with the same confirmation as a
// write, shows until when, and takes it back.
TEST_F(WebPageTest, TheBrowserReleasesThePortAndTakesItBack) {
    HeadlessChromium browser;
    std::string reason;
    // One loud line where Chromium cannot run here; the rest of the tests decide.
    if (!browser.Start(Profile(), reason)) GTEST_SKIP() << "SKIPPED: browser tests: " << reason;
    StartGateway("writes = true\n", "allow_release = true\n");
    browser.Navigate(Url());
    ASSERT_TRUE(browser.WaitUntil("document.querySelector('.state')?.textContent === 'online'", kWait))
        << browser.Evaluate(kPageText).dump() << Log();
    // Opens the dialog, sets 2 minutes and asks; the port must stay held until confirm.
    browser.Evaluate(
        "document.querySelector('button.release').click();"
        "document.getElementById('release-minutes').value = '2'; document.getElementById('release-ask').click()");
    EXPECT_EQ(browser.Evaluate("document.getElementById('release-question').textContent"),
              "Release the port ./plc0 of press for 2 min? The gateway closes it and polls nothing until then.");
    EXPECT_EQ(browser.Evaluate("document.getElementById('release-minutes').readOnly"), true);
    const std::string port = (folder_.Path() / "plc0").string();
    EXPECT_FALSE(AnotherProgramCanLock(port)) << "released before it was confirmed";
    // The field holds 60 when confirm is clicked; the check below shows the 2 minutes asked were
    // used.
    browser.Evaluate(
        "document.getElementById('release-minutes').value = '60'; document.getElementById('release-confirm').click()");
    ASSERT_TRUE(
        browser.WaitUntil("/^released until \\d\\d:\\d\\d$/.test(document.querySelector('.state').textContent)", kWait))
        << browser.Evaluate(kPageText).dump() << Log();
    // Two minutes from now, not the sixty typed after the question.
    const double left = browser.Evaluate("(new Date(page.stations.press.until) - Date.now()) / 1000");
    // 100 to 121 s: the 120 s asked minus the time already passed, with a second of slack.
    EXPECT_GT(left, 100.0);
    EXPECT_LE(left, 121.0);
    ASSERT_TRUE(
        browser.WaitUntil("document.getElementById('release-result').textContent.startsWith('Released')", kWait));
    EXPECT_EQ(browser.Evaluate("document.getElementById('release-result').textContent"),
              browser.Evaluate("'Released until ' + document.querySelector('.state').textContent.slice(-5) + '.'"));
    EXPECT_TRUE(AnotherProgramCanLock(port)) << Log();
    browser.Evaluate("document.getElementById('release').close()");
    // While released, the same button offers to take the port back.
    EXPECT_EQ(browser.Evaluate("document.querySelector('button.release').textContent"), "Take the port back…");
    browser.Evaluate(
        "document.querySelector('button.release').click(); document.getElementById('release-ask').click()");
    EXPECT_EQ(browser.Evaluate("document.getElementById('release-question').textContent"),
              "Take the port ./plc0 of press back now? The gateway opens it again and polls.");
    browser.Evaluate("document.getElementById('release-confirm').click()");
    EXPECT_TRUE(browser.WaitUntil("document.querySelector('.state').textContent === 'online'", kWait))
        << browser.Evaluate(kPageText).dump() << Log();
    // Taken back, the gateway holds the lock again.
    EXPECT_FALSE(AnotherProgramCanLock(port));
}

}  // namespace
}  // namespace gatewaytest

// The live page as a user meets it: the gateway program on the simulator
// (pseudo-terminal, no broker) serving on a free loopback port, its HTTP
// side spoken to directly, and the page itself in headless Chromium.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <span>
#include <thread>

#include "gateway_fixture.h"
#include "headless_chromium.h"
#include "s5data/format.h"

namespace gatewaytest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kWait = 15s;
constexpr char kChartJs[] = "/usr/share/javascript/chart.js/chart.min.js";

std::string Config(int httpPort, const std::string& http) {
    return "[gateway]\nname = \"web\"\n[mqtt]\nenabled = false\n"
           "[http]\nport = " +
           std::to_string(httpPort) + "\n" + http +
           "[groups]\nfast = 0.1\nslow = 0.3\n"
           "[[station]]\nname = \"press\"\nport = \"./plc0\"\ntimeout_ms = 100\n"
           "[[station.gate]]\nname = \"setpoint\"\naddress = \"DB1.DW0\"\nformat = \"KF\"\ngroup = \"fast\"\n"
           "writable = true\nmin = -1000\nmax = 1000\n"
           "[[station.gate]]\nname = \"temperature\"\naddress = \"DB10.DW6\"\nformat = \"KF\"\nscale = 0.1\n"
           "unit = \"°C\"\ngroup = \"fast\"\n"
           "[[station.gate]]\nname = \"status\"\naddress = \"DB10.DW3\"\nformat = \"KH\"\ngroup = \"fast\"\n"
           "[[station.gate]]\nname = \"valve\"\naddress = \"DB1.D1.3\"\ngroup = \"fast\"\nwritable = true\n"
           "[[station.gate]]\nname = \"mode\"\naddress = \"DB10.DW1\"\nformat = \"KY\"\ngroup = \"slow\"\n"
           "[[station.gate]]\nname = \"flow\"\naddress = \"DB20.DW2\"\nformat = \"KG\"\ngroup = \"slow\"\n";
}

class WebPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sim_ = StartSimulator(folder_, "plc0");
        port_ = FreeLoopbackPort();
    }

    // Every run ends cleanly, with nothing from the sanitizers in its log.
    void TearDown() override {
        if (!gateway_) return;
        EXPECT_EQ(gateway_->Stop(), 0) << Log();
        EXPECT_EQ(Log().find("runtime error"), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Sanitizer"), std::string::npos) << Log();
    }

    void StartGateway(const std::string& http = "writes = true\n") {
        gateway_ = std::make_unique<Gateway>(folder_, Config(port_, http));
        WaitForPage();
    }

    void WaitForPage() {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            httplib::Client client("127.0.0.1", port_);
            if (auto answer = client.Get("/style.css"); answer && answer->status != 0) return;
            std::this_thread::sleep_for(100ms);
        }
        FAIL() << "the page never came up\n" << Log();
    }

    httplib::Client Client() {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(20, 0);
        return client;
    }

    // The events the page would receive, until `enough` takes what came so far.
    std::string Events(const std::function<bool(const std::string&)>& enough, httplib::Client& client) {
        std::string stream;
        const auto started = std::chrono::steady_clock::now();
        client.Get("/events", [&](const char* data, std::size_t length) {
            stream.append(data, length);
            return !enough(stream) && std::chrono::steady_clock::now() - started < kWait;
        });
        return stream;
    }

    json Write(const json& body, int expectedStatus = 200) {
        auto client = Client();
        const auto answer = client.Post("/write", body.dump(), "application/json");
        EXPECT_TRUE(answer);
        if (!answer) return {};
        EXPECT_EQ(answer->status, expectedStatus) << answer->body;
        return json::parse(answer->body, nullptr, false);
    }

    // A word of the simulator's image in the gate's S5 notation.
    std::string ImageText(oxak7::s5data::Format format, std::uint8_t db, std::uint32_t word, int words = 1) {
        std::vector<std::uint16_t> values;
        for (int i = 0; i < words; ++i) values.push_back(sim_->ReadBlockWord(db, word + static_cast<std::uint32_t>(i)));
        const auto text = oxak7::s5data::WordsToText(format, values);
        EXPECT_TRUE(text.ok()) << text.error;
        return text.value;
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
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

    const std::string stream =
        Events([](const std::string& s) { return s.find("\"quality\":\"good\"") != std::string::npos; }, client);
    const auto layout = stream.find("event: layout\ndata: ");
    const auto station = stream.find("event: station\ndata: ");
    ASSERT_EQ(layout, 0U) << stream;
    ASSERT_NE(station, std::string::npos) << stream;
    const json first = json::parse(stream.substr(layout + 20, stream.find('\n', layout + 20) - layout - 20));
    EXPECT_EQ(first["gateway"], "web");
    EXPECT_EQ(first["stations"][0]["gates"][1]["unit"], "°C");
    EXPECT_TRUE(first["stations"][0]["gates"][0]["writable"]);
    EXPECT_FALSE(first["stations"][0]["gates"][1]["writable"]);
    EXPECT_NE(Log().find("http: live page on http://127.0.0.1:" + std::to_string(port_) + "/"), std::string::npos)
        << Log();
}

TEST_F(WebPageTest, ServesAFewPagesAtOnceAndFreesTheSlotOfAPageThatWentAway) {
    StartGateway();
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
                if (!std::exchange(counted, true)) ++streaming;
                return !leave && std::chrono::steady_clock::now() - started < 2 * kWait;
            });
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (streaming < kPages && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(streaming, kPages);
    auto client = Client();
    const auto refused = client.Get("/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(client.Get("/")->status, 200);  // the page itself still comes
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

TEST_F(WebPageTest, TheStationsStateFollowsThePlcAwayAndBack) {
    StartGateway();
    auto client = Client();
    const auto has = [](const char* text) {
        return [text](const std::string& s) { return s.find(text) != std::string::npos; };
    };
    ASSERT_TRUE(has("\"state\":\"polling\"")(Events(has("\"state\":\"polling\""), client)));
    sim_->SetFaults({oxak7::sim::ParseFaultRule("silent:every=1")}, 1);
    const std::string away = Events(has("\"state\":\"reconnecting\""), client);
    const auto stale = away.find("\"state\":\"stale\"");
    const auto reconnecting = away.find("\"state\":\"reconnecting\"");
    ASSERT_NE(reconnecting, std::string::npos) << away;
    EXPECT_LT(stale, reconnecting) << away;  // the values kept, then the port reopened
    EXPECT_NE(away.find("\"quality\":\"stale\""), std::string::npos) << away;
    sim_->ClearFaults();
    EXPECT_TRUE(has("\"state\":\"polling\"")(Events(has("\"state\":\"polling\""), client)));
}

TEST_F(WebPageTest, WritesGoThroughTheStationsWritePathAndAnswerItsResult) {
    StartGateway();
    const json done = Write({{"station", "press"}, {"gate", "setpoint"}, {"value", -42}});
    EXPECT_EQ(done["ok"], true) << done;
    EXPECT_EQ(done["value"], -42.0) << done;
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42));

    EXPECT_EQ(Write({{"station", "press"}, {"gate", "valve"}, {"value", 1}})["ok"], true);
    EXPECT_EQ(sim_->ReadBlockWord(1, 1), 1U << 3);

    struct Refused {
        json body;
        int status;
        const char* error;
    };
    const Refused refused[] = {
        {{{"station", "press"}, {"gate", "temperature"}, {"value", 1}}, 200, "read-only"},
        {{{"station", "press"}, {"gate", "setpoint"}, {"value", 5000}}, 200, "1000"},
        {{{"station", "press"}, {"gate", "nothing"}, {"value", 1}}, 200, "no gate 'nothing'"},
        {{{"station", "mill"}, {"gate", "setpoint"}, {"value", 1}}, 404, "no station 'mill'"},
        {{{"station", "press"}, {"gate", "setpoint"}}, 400, "expected"},
    };
    for (const auto& r : refused) {
        const json answer = Write(r.body, r.status);
        EXPECT_EQ(answer["ok"], false) << r.body;
        EXPECT_NE(answer["error"].get<std::string>().find(r.error), std::string::npos) << answer;
    }
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42));

    // A form of another site cannot send JSON without asking first.
    auto client = Client();
    const auto form = client.Post("/write", "station=press&gate=setpoint&value=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 415);
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42));
}

TEST_F(WebPageTest, WithoutPageWritesInTheConfigurationEveryWriteIsRefused) {
    StartGateway("");
    const json answer = Write({{"station", "press"}, {"gate", "setpoint"}, {"value", 7}}, 403);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 0);
    EXPECT_NE(Log().find("read only"), std::string::npos) << Log();
}

TEST_F(WebPageTest, APasswordFileGuardsEveryPath) {
    const std::string file = folder_.Write("page.password", "s3cret\n");
    StartGateway("writes = true\npassword_file = \"" + file + "\"\n");
    auto client = Client();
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
                status = response.status;
                return false;
            },
            [](const char*, std::size_t) { return false; });
        return status;
    };
    for (const char* path : {"/", "/app.js", "/events"})
        EXPECT_EQ(statusOf(path, "rebind.example" + port), 403) << path;
    EXPECT_EQ(statusOf("/events", "localhost" + port), 200);
    const auto write =
        client.Post("/write", {{"Host", "rebind.example" + port}},
                    json{{"station", "press"}, {"gate", "setpoint"}, {"value", 5}}.dump(), "application/json");
    ASSERT_TRUE(write);
    EXPECT_EQ(write->status, 403);
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 0);

    for (const std::string& host : {"localhost" + port, "127.0.0.1" + port}) {
        const auto answer = client.Get("/", {{"Host", host}});
        ASSERT_TRUE(answer) << host;
        EXPECT_EQ(answer->status, 200) << host;
    }
}

TEST_F(WebPageTest, TheDemoRunsOnTheBuiltInSimulatorWithoutABroker) {
    Child demo({GatewayPath(), "--config", OXAK7_SOURCE_DIR "/examples/demo.toml", "--http", std::to_string(port_)},
               folder_.Path(), "demo.log");
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::string stream;
    while (std::chrono::steady_clock::now() < deadline && stream.find("\"state\":\"polling\"") == std::string::npos) {
        auto client = Client();
        stream =
            Events([](const std::string& s) { return s.find("\"state\":\"polling\"") != std::string::npos; }, client);
        if (stream.empty()) std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(stream.find("\"name\":\"temperature\",\"quality\":\"good\",\"text\":\"4660\""), std::string::npos)
        << stream;
    demo.Signal(SIGTERM);
    EXPECT_EQ(demo.Wait(10000), 0) << demo.Log();
    EXPECT_NE(demo.Log().find("built-in PLC simulator on "), std::string::npos) << demo.Log();
    EXPECT_EQ(demo.Log().find(">mqtt "), std::string::npos) << demo.Log();
}

// The gate rows as the browser shows them: name -> [value, quality].
constexpr char kRows[] =
    "Object.fromEntries([...document.querySelectorAll('tr[data-gate]')].map(r => [r.dataset.gate, "
    "[r.querySelector('.value').firstChild ? r.querySelector('.value').firstChild.textContent : '', "
    "r.querySelector('.quality').textContent]]))";

constexpr char kPageText[] = "location.href + '\\n' + document.body.innerText";

std::string ValueIs(const std::string& gate, const std::string& text) {
    return "document.querySelector('tr[data-gate=\"" + gate +
           "\"] .value')?.firstChild?.textContent === " + json(text).dump();
}

TEST_F(WebPageTest, TheBrowserShowsTheImageFollowsChangesWritesAndFitsAPhone) {
    HeadlessChromium browser;
    std::string reason;
    // One loud line where Chromium cannot run here; the rest of the tests decide.
    if (!browser.Start(Profile(), reason)) GTEST_SKIP() << "SKIPPED: browser tests: " << reason;
    StartGateway("writes = true\ntrend_minutes = 0.5\n");
    browser.Size(1000, 820, false);
    browser.Navigate(Url());
    ASSERT_TRUE(
        browser.WaitUntil("document.querySelectorAll('td.quality').length === 6 && "
                          "[...document.querySelectorAll('td.quality')].every(q => q.textContent === 'good')",
                          kWait))
        << browser.Evaluate(kPageText).dump() << Log();

    using oxak7::s5data::Format;
    const json rows = browser.Evaluate(kRows);
    const json expected = {
        {"setpoint", {ImageText(Format::KF, 1, 0), "good"}}, {"temperature", {"466 °C", "good"}},  // 0x1234 x 0.1
        {"status", {ImageText(Format::KH, 10, 3), "good"}},  {"valve", {"0", "good"}},
        {"mode", {ImageText(Format::KY, 10, 1), "good"}},    {"flow", {ImageText(Format::KG, 20, 2, 2), "good"}},
    };
    EXPECT_EQ(rows, expected) << rows.dump();
    EXPECT_EQ(browser.Evaluate("document.querySelector('tr[data-gate=\"temperature\"] .raw').textContent"),
              "KF " + ImageText(Format::KF, 10, 6));
    EXPECT_EQ(browser.Evaluate("document.querySelector('.state').textContent"), "polling");
    EXPECT_EQ(
        browser.Evaluate("/^round \\d+\\.\\d ms \\(max \\d+\\.\\d\\)$/.test("
                         "document.querySelector('[data-stat=\"round\"]').textContent) && "
                         "/^[1-9]\\d* rounds$/.test(document.querySelector('[data-stat=\"rounds\"]').textContent) && "
                         "document.querySelector('[data-stat=\"writes\"]').textContent === '0 writes, 0 refused'"),
        true)
        << browser.Evaluate("document.querySelector('.stats').textContent");
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('button.write').length"), 2);
    if (access(kChartJs, R_OK) == 0) {
        EXPECT_TRUE(
            browser.WaitUntil("typeof Chart !== 'undefined' && !document.querySelector('.plot').hidden", kWait));
    } else {
        EXPECT_EQ(browser.Evaluate("document.getElementById('trend-note').hidden"), false);
    }

    // A value changed in the PLC reaches the page, and the trend follows it.
    for (int step = 0; step < 12; ++step) {
        sim_->WriteBlockWord(10, 6, static_cast<std::uint16_t>(200 + std::lround(40 * std::sin(step / 2.0))));
        std::this_thread::sleep_for(250ms);
    }
    sim_->WriteBlockWord(10, 6, 235);
    sim_->WriteBlockWord(1, 0, 77);
    EXPECT_TRUE(browser.WaitUntil(ValueIs("temperature", "23.5 °C") + " && " + ValueIs("setpoint", "77"), kWait))
        << browser.Evaluate(kRows).dump();

    // A write from the page asks first, then shows the gateway's answer.
    browser.Evaluate("document.querySelector('tr[data-gate=\"setpoint\"] button.write').click()");
    browser.Evaluate(
        "document.getElementById('write-value').value = '-42'; document.getElementById('write-ask').click()");
    EXPECT_EQ(browser.Evaluate("document.getElementById('write-question').textContent"),
              "Write -42 to press/setpoint (DB1.DW0) in the PLC?");
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), 77) << "written before it was confirmed";
    browser.Evaluate("document.getElementById('write-confirm').click()");
    ASSERT_TRUE(browser.WaitUntil("document.getElementById('write-result').textContent.startsWith('Written')", kWait))
        << browser.Evaluate("document.getElementById('write-result').textContent");
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42));
    EXPECT_TRUE(browser.WaitUntil(ValueIs("setpoint", "-42"), kWait));
    browser.Evaluate(
        "document.getElementById('write-value').value = '5000'; document.getElementById('write-ask').click();"
        "document.getElementById('write-confirm').click()");
    ASSERT_TRUE(
        browser.WaitUntil("document.getElementById('write-result').textContent.startsWith('Not written')", kWait));
    const std::string refusal = browser.Evaluate("document.getElementById('write-result').textContent");
    EXPECT_NE(refusal.find("outside the gate's limits"), std::string::npos) << refusal;
    EXPECT_EQ(sim_->ReadBlockWord(1, 0), static_cast<std::uint16_t>(-42));
    browser.Evaluate("document.getElementById('write').close()");
    browser.Evaluate("new Promise(r => setTimeout(r, 1200))");  // one more trend frame
    browser.Screenshot(std::filesystem::path(OXAK7_ARTIFACTS_DIR) / "gateway-page.png");

    // At a phone's width: nothing wider than the screen, every value in view.
    browser.Size(390, 844, true);
    browser.Evaluate("new Promise(r => setTimeout(r, 300))");
    // (A mobile viewport widens to what overflows, so the bound is the screen's width.)
    EXPECT_EQ(
        browser.Evaluate("Math.max(document.documentElement.scrollWidth, document.body.scrollWidth, "
                         "...[...document.body.querySelectorAll('*')].map(e => e.getBoundingClientRect().right))"),
        390);
    EXPECT_EQ(browser.Evaluate("[...document.querySelectorAll('td.value, td.name, td.quality')].every(c => {"
                               " const box = c.getBoundingClientRect(); return box.left >= 0 && box.right <= 390"
                               " && box.width > 40; })"),
              true);
    EXPECT_EQ(browser.Evaluate(kRows)["setpoint"][0], "-42");
    browser.Screenshot(std::filesystem::path(OXAK7_ARTIFACTS_DIR) / "gateway-page-phone.png");

    // The gateway ends cleanly while the page listens, and the page tells.
    EXPECT_EQ(gateway_->Stop(), 0) << Log();
    EXPECT_TRUE(browser.WaitUntil("document.getElementById('link').dataset.link === 'lost'", kWait));
}

TEST_F(WebPageTest, ThePageWorksWithoutThePlottingLibraryAndSaysSo) {
    HeadlessChromium browser;
    std::string reason;
    // One loud line where Chromium cannot run here; the rest of the tests decide.
    if (!browser.Start(Profile(), reason)) GTEST_SKIP() << "SKIPPED: browser tests: " << reason;
    StartGateway("chart_js = \"" + (folder_.Path() / "no-chart.js").string() + "\"\n");
    browser.Navigate(Url());
    ASSERT_TRUE(browser.WaitUntil(ValueIs("status", ImageText(oxak7::s5data::Format::KH, 10, 3)), kWait))
        << browser.Evaluate(kPageText).dump() << Log();
    EXPECT_EQ(browser.Evaluate("document.getElementById('trend-note').hidden"), false);
    EXPECT_NE(
        browser.Evaluate("document.getElementById('trend-note').textContent").get<std::string>().find("libjs-chart.js"),
        std::string::npos);
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('td.plot-choice input').length"), 0);
    EXPECT_EQ(browser.Evaluate("document.querySelectorAll('button.write').length"), 0);  // writes are off
    EXPECT_NE(Log().find("no plotting library"), std::string::npos) << Log();
}

}  // namespace
}  // namespace gatewaytest

// The live page's parts on their own: the password check, the values in
// their S5 notation, the station's state as the page names it, and the
// [http] part of the configuration.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config.h"
#include "value_text.h"
#include "web_auth.h"
#include "web_model.h"

namespace oxak7::gateway {
namespace {

// The cases cover each padding length, the empty text (it decodes to an empty string, not to
// nullopt), the two symbols of the alphabet that are not letters or digits, and bytes above 0x7f;
// each refused case fails on a different rule.
TEST(WebAuth, DecodesBase64AndRefusesWhatIsNone) {
    struct Case {
        const char* text;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"", std::string()},
        {"QQ==", std::string("A")},
        {"QUI=", std::string("AB")},
        {"QUJD", std::string("ABC")},
        {"b3coajk0d8GcvjH4", std::string("oxak7:secret")},
        {"/+8=", std::string("\xff\xef")},
        {"QUJ", std::nullopt},       // not a multiple of 4
        {"QU=D", std::nullopt},      // padding inside
        {"QQ==QUJD", std::nullopt},  // padding before the end
        {"QU!D", std::nullopt},
    };
    // Streaming c.text names the failing input, since one loop checks every case.
    for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.decoded) << c.text;
}

// Only the text after the first ':' is compared with the password, so any user name, even an empty
// one, is taken. A decoded text without a ':' is refused. The scheme word must be exactly "Basic".
// An extra '=' makes the length 17, not a multiple of 4, so decoding fails and the header is
// refused.
TEST(WebAuth, TakesTheRightPasswordWithAnyUserName) {
    struct Case {
        const char* header;
        bool accepted;
    };
    // base64 of "op:s3cret", ":s3cret", "op:s3cre", "op:s3cret!", "op:a:b", "s3cret"
    const Case cases[] = {
        {"Basic b3A6czNjcmV0", true},      {"Basic OnMzY3JldA==", true},   {"Basic b3A6czNjcmU=", false},
        {"Basic b3A6czNjcmV0IQ==", false}, {"basic b3A6czNjcmV0", false},  {"Bearer b3A6czNjcmV0", false},
        {"Basic czNjcmV0", false},         {"Basic b3A6czNjcmV0=", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AuthorizationCarries(c.header, "s3cret"), c.accepted) << c.header;
    EXPECT_TRUE(AuthorizationCarries("Basic b3A6YTpi", "a:b"));  // "op:a:b": the password may hold ':'
}

// Texts that differ only in length are refused as well as texts that differ in a character, and
// two empty texts count as equal.
TEST(WebAuth, ComparesWholeTexts) {
    EXPECT_TRUE(SameInConstantTime("abc", "abc"));
    EXPECT_TRUE(SameInConstantTime("", ""));
    EXPECT_FALSE(SameInConstantTime("abc", "abd"));
    EXPECT_FALSE(SameInConstantTime("abc", "abcd"));
    EXPECT_FALSE(SameInConstantTime("", "a"));
}

// The whole 127.x.y.z range counts as loopback, and "localhost" matches in any case. A port after
// the host must be present once a ':' is written, must be all digits and must not run to six
// digits; a name that merely begins with a loopback address is not loopback.
TEST(WebAuth, ALoopbackPageKnowsALoopbackHostHeader) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", true},
        {"127.0.0.1", true},
        {"127.4.5.6:1", true},
        {"localhost:8080", true},
        {"LocalHost", true},
        {"[::1]:8080", true},
        {"[::1]", true},
        {"[0:0:0:0:0:0:0:1]:80", true},
        {"", false},
        {"rebind.example:8080", false},
        {"127.0.0.1.rebind.example:8080", false},  // a name, however it begins
        {"localhost.rebind.example", false},
        {"0.0.0.0:8080", false},
        {"::1", false},  // IPv6 only in brackets
        {"[::1", false},
        {"[::1]8080", false},
        {"[::1]:", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:80a", false},
        {"127.0.0.1:123456", false},
        {":8080", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostHeaderNamesLoopback(c.host), c.loopback) << c.host;
}

// Each case gives an Origin, a fetch-site word and a Host header. A change is taken only when no
// browser header points elsewhere.
TEST(WebAuth, AChangeComesFromThePagesOwnOriginOrFromNoBrowser) {
    struct Case {
        const char* origin;
        const char* fetchSite;
        const char* host;
        bool taken;
    };
    // The Origin scheme must be http or https and is matched without regard to case, with 80 and
    // 443 filled in when a side omits its port. "cross-site", "same-site" and "cross-origin" each
    // refuse even with a matching Origin, and a foreign Origin refuses even with "same-origin".
    const Case cases[] = {
        {"", "", "127.0.0.1:8080", true},  // curl: no browser, nothing said
        {"http://127.0.0.1:8080", "same-origin", "127.0.0.1:8080", true},
        {"http://127.0.0.1:8080", "", "127.0.0.1:8080", true},
        {"", "none", "127.0.0.1:8080", true},  // typed into the address bar
        {"HTTP://LocalHost:8080", "", "localhost:8080", true},
        {"https://plant.example", "", "plant.example:443", true},  // the default port left out
        {"http://plant.example:80", "", "plant.example", true},
        {"https://plant.example", "", "plant.example", true},  // HTTPS at a proxy in front
        {"", "cross-site", "127.0.0.1:8080", false},
        {"", "same-site", "127.0.0.1:8080", false},  // another port of the same host
        {"", "cross-origin", "127.0.0.1:8080", false},
        {"http://evil.example", "", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8081", "", "127.0.0.1:8080", false},
        {"null", "", "127.0.0.1:8080", false},
        {"file://", "", "127.0.0.1:8080", false},
        {"ftp://127.0.0.1:8080", "", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", "cross-site", "127.0.0.1:8080", false},
        {"http://evil.example", "same-origin", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", "", "", false},
        {"http://127.0.0.1:8080.evil.example", "", "127.0.0.1:8080", false},
        {"http://evil.example/127.0.0.1:8080", "", "127.0.0.1:8080", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromThePagesOrigin(c.origin, c.fetchSite, c.host), c.taken)
            << c.origin << " | " << c.fetchSite << " | " << c.host;
    }
}

// Builds the smallest configuration text that parses: one group, one station on port "p" and one
// gate "x" at the given address. The format line is written only when a format is given, so an
// empty format leaves the gate at its default.
GateConfig Gate(const std::string& address, const std::string& format) {
    const std::string text =
        "[groups]\ng = 1\n[[station]]\nname = \"s\"\nport = \"p\"\n[[station.gate]]\nname = \"x\"\n"
        "address = \"" +
        address + "\"\n" + (format.empty() ? "" : "format = \"" + format + "\"\n");
    const LoadResult loaded = ParseConfig(text, "test", {});
    EXPECT_TRUE(loaded.config.has_value()) << (loaded.errors.empty() ? "" : loaded.errors[0].message);
    // On a parse failure the EXPECT above has already reported the first error, and a default
    // GateConfig lets the test go on.
    return loaded.config ? loaded.config->stations[0].gates[0] : GateConfig{};
}

// Each case pairs a raw word with its expected text. For KF, 0xFFF4 read as a signed 16-bit word
// is 65524 - 65536 = -12. For KC, the bytes 0x41 and 0x42 are the ASCII letters "AB". For KY, each
// byte is shown in decimal: 0x12 is 18 and 0x34 is 52. KZ with 0xAB gives "?" because B is not a
// decimal digit.
TEST(WebModel, ShowsEachValueInItsGatesNotation) {
    struct Case {
        const char* address;
        const char* format;
        std::uint32_t raw;
        const char* text;
    };
    const Case cases[] = {
        {"DB1.DW0", "KH", 0x1A2B, "1A2B"},  {"DB1.DW0", "KF", 0xFFF4, "-12"},   {"DB1.DW0", "KC", 0x4142, "AB"},
        {"DB1.DW0", "KT", 0x1122, "122.1"}, {"DB1.DW0", "KY", 0x1234, "18,52"}, {"DB1.DW0", "KG", 0x01400000, "1"},
        {"DB1.DW0", "KZ", 0x00AB, "?"},  // not BCD
    };
    for (const auto& c : cases) {
        GateSnapshot gate;
        gate.hasValue = true;
        gate.raw = c.raw;
        EXPECT_EQ(S5Notation(Gate(c.address, c.format), gate), c.text) << c.format << " " << c.raw;
    }
    // A default GateSnapshot has no value, and its text is empty rather than a formatted zero.
    EXPECT_EQ(S5Notation(Gate("DB1.DW0", "KH"), GateSnapshot{}), "");  // never read
}

// kStopped is shown as "offline" while every other condition keeps its own name. The label is
// checked against RowOf, so the page takes its wording from the same table as the other outputs.
TEST(WebModel, TheStationsConditionIsTheOneEveryOutputSays) {
    const std::pair<StationCondition, const char*> cases[] = {
        {StationCondition::kOnline, "online"},       {StationCondition::kNoAnswer, "no_answer"},
        {StationCondition::kReopening, "reopening"}, {StationCondition::kReleased, "released"},
        {StationCondition::kStarting, "starting"},   {StationCondition::kStopped, "offline"},
    };
    StationConfig config;
    for (const auto& [condition, name] : cases) {
        StationSnapshot station;
        station.condition = condition;
        const auto json = PageStation(config, station, WallClock::now());
        EXPECT_EQ(json["state"], name);
        EXPECT_EQ(json["label"], RowOf(condition).label);
    }
}

// One gate has been read and one has not, so a single call covers both the filled fields and the
// null fields.
TEST(WebModel, AStationCarriesValuesAgesAndCounters) {
    StationConfig config;
    config.gates = {Gate("DB1.DW0", "KF"), Gate("DB1.DW1", "KC")};
    StationSnapshot station;
    station.name = "press";
    station.condition = StationCondition::kOnline;
    station.counters.failures = 3;
    station.counters.lastRoundMs = 12.5;
    const auto now = WallClock::now();
    GateSnapshot read;
    read.name = "x";
    read.hasValue = true;
    read.value.number = -12;
    read.raw = 0xFFF4;
    read.quality = Quality::kGood;
    // The same now is passed to PageStation, so the age comes out at 2500 ms = 2.5 s apart from
    // floating-point rounding.
    read.readAt = now - std::chrono::milliseconds(2500);
    GateSnapshot never;
    never.name = "y";
    station.gates = {read, never};
    const auto json = PageStation(config, station, now);
    EXPECT_EQ(json["state"], "online");
    EXPECT_EQ(json["counters"]["failures"], 3);
    EXPECT_EQ(json["counters"]["round_ms"], 12.5);
    EXPECT_EQ(json["gates"][0]["value"], -12.0);
    EXPECT_EQ(json["gates"][0]["text"], "-12");
    EXPECT_NEAR(json["gates"][0]["age"].get<double>(), 2.5, 1e-6);
    EXPECT_TRUE(json["gates"][1]["value"].is_null());
    EXPECT_TRUE(json["gates"][1]["age"].is_null());
    // A gate that was never read reports null value and age and the quality "bad", though its
    // snapshot sets no quality.
    EXPECT_EQ(json["gates"][1]["quality"], "bad");
}

// The figures are checked through dump() as an array of [name, value] pairs. That keeps "entries"
// before "bytes" as given, and the integers come out as doubles (5.0, 420.0).
TEST(WebModel, PartsKeepTheOrderOfTheirFigures) {
    const auto json = PageParts({{"buffer", "failing", "disk is read-only", {{"entries", 5}, {"bytes", 420}}}});
    ASSERT_EQ(json.size(), 1U);
    EXPECT_EQ(json[0]["name"], "buffer");
    EXPECT_EQ(json[0]["condition"], "failing");
    EXPECT_EQ(json[0]["problem"], "disk is read-only");
    EXPECT_EQ(json[0]["figures"].dump(), R"([["entries",5.0],["bytes",420.0]])");
}

// Shared helpers for the tests that parse whole configuration texts.
class HttpConfigTest : public ::testing::Test {
  protected:
    // The http text comes first, so [http] and [mqtt] tables precede [groups]. The gate is
    // writable, so write permission then depends on the page settings only. A caller who passes
    // its own station text replaces the default port line.
    LoadResult Parse(const std::string& http, const std::string& station = "port = \"p\"\n") {
        return ParseConfig(http + "[groups]\ng = 1\n[[station]]\nname = \"s\"\n" + station +
                               "[[station.gate]]\nname = \"x\"\naddress = \"DB1.DW0\"\nwritable = true\n",
                           "test", {});
    }
    // All errors are joined, one per line, so a test can search every message for one substring.
    static std::string Errors(const LoadResult& result) {
        std::string text;
        for (const auto& error : result.errors) text += Describe("test", error) + "\n";
        return text;
    }
};

TEST_F(HttpConfigTest, ThePageIsOffAndLocalUnlessConfigured) {
    const LoadResult loaded = Parse("");
    ASSERT_TRUE(loaded.config) << Errors(loaded);
    EXPECT_EQ(loaded.config->http.port, 0);
    EXPECT_EQ(loaded.config->http.bind, "127.0.0.1");
    EXPECT_FALSE(loaded.config->http.writes);
    EXPECT_TRUE(loaded.config->broker.enabled);
    // The gate is writable, but writes default to false, so the layout still marks it not
    // writable.
    EXPECT_FALSE(PageLayout(*loaded.config, true)["stations"][0]["gates"][0]["writable"]);
}

// The release button needs both http writes and the station's allow_release. The KT gate takes "s"
// as its unit from its format, and the scaled gate keeps its own "bar".
TEST_F(HttpConfigTest, TheLayoutGivesEachGatesUnitAndTheReleaseButtonOnlyWhereTheStationAllowsIt) {
    struct Case {
        std::string http;
        std::string station;
        bool release;
    };
    const Case cases[] = {
        {"writes = true\n", "allow_release = true\n", true},
        {"writes = true\n", "", false},
        {"", "allow_release = true\n", false},  // the page writes nothing
    };
    for (const auto& c : cases) {
        const LoadResult loaded =
            ParseConfig("[http]\nport = 8080\n" + c.http +
                            "[groups]\ng = 1\n[[station]]\nname = \"s\"\nport = \"p\"\n" + c.station +
                            "[[station.gate]]\nname = \"t\"\naddress = \"DB1.DW0\"\nformat = \"KT\"\n"
                            "[[station.gate]]\nname = \"p\"\naddress = \"DB1.DW1\"\nscale = 0.1\nunit = \"bar\"\n",
                        "test", {});
        ASSERT_TRUE(loaded.config) << Errors(loaded);
        const auto layout = PageLayout(*loaded.config, true);
        EXPECT_EQ(layout["stations"][0]["release"], c.release) << c.http << c.station;
        EXPECT_EQ(layout["stations"][0]["gates"][0]["unit"], "s");
        EXPECT_EQ(layout["stations"][0]["gates"][1]["unit"], "bar");
    }
}

TEST_F(HttpConfigTest, ReadsTheTableAndLetsThePageWriteOnlyWritableGates) {
    const LoadResult loaded = Parse("[mqtt]\nenabled = false\n[http]\nport = 8080\nwrites = true\ntrend_minutes = 2\n");
    ASSERT_TRUE(loaded.config) << Errors(loaded);
    EXPECT_EQ(loaded.config->http.port, 8080);
    EXPECT_EQ(loaded.config->http.trendMinutes, 2.0);
    EXPECT_FALSE(loaded.config->broker.enabled);
    // With false as the second argument the layout's chart comes out false, while writes = true
    // makes the writable gate writable on the page.
    const auto layout = PageLayout(*loaded.config, false);
    EXPECT_TRUE(layout["stations"][0]["gates"][0]["writable"]);
    EXPECT_FALSE(layout["chart"]);
}

// Files are written to a temporary folder because the password, cert and key options read real
// files.
TEST_F(HttpConfigTest, BeyondLoopbackThePageNeedsAPasswordAndHttpsOrSaysItIsInsecure) {
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing files.
    const auto folder = std::filesystem::temp_directory_path() / ("oxak7-web-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "page.password").string();
    std::ofstream(file) << "s3cret\n";
    const std::string cert = (folder / "page.crt").string();
    const std::string key = (folder / "page.key").string();
    std::ofstream(cert) << "certificate\n";
    std::ofstream(key) << "key\n";
    const std::string password = "password_file = \"" + file + "\"\n";
    const std::string https = "cert_file = \"" + cert + "\"\nkey_file = \"" + key + "\"\n";
    struct Case {
        std::string http;
        std::string error;  // empty: taken
    };
    // An empty error means the text must load. Otherwise the joined errors must contain the given
    // piece.
    const Case cases[] = {
        {"bind = \"0.0.0.0\"\n", "needs a password_file"},
        {"bind = \"::\"\n", "needs a password_file"},
        {"bind = \"127.rebind.example\"\n", "needs a password_file"},
        {"bind = \"0:0:0:0:0:0:0:0\"\n", "needs a password_file"},  // unspecified, spelled out
        {"bind = \"0.0.0.0\"\n" + password, "carry its password in the clear: give cert_file and key_file"},
        {"bind = \"0.0.0.0\"\n" + password + "insecure = true\n", ""},
        {"bind = \"0.0.0.0\"\n" + password + https, ""},
        {"bind = \"0.0.0.0\"\n" + password + "cert_file = \"" + cert + "\"\n", "cert_file without key_file"},
        {"bind = \"0.0.0.0\"\n" + password + "key_file = \"" + key + "\"\n", "key_file without cert_file"},
        {"cert_file = \"" + (folder / "none.crt").string() + "\"\nkey_file = \"" + key + "\"\n",
         "cannot read the cert_file"},
        {"insecure = 1\n", "must be true or false"},
        {"bind = \"127.0.0.2\"\n", ""},
        {"bind = \"::1\"\n", ""},
        {"bind = \"0:0:0:0:0:0:0:1\"\n", ""},
        {https, ""},  // HTTPS on loopback too
        {"password_file = \"" + (folder / "none").string() + "\"\n", "cannot read a password"},
        {"bind = \"127.0.0.1\"\nport = 70000\n", "between 0 and 65535"},
        {"trend_minutes = 0\n", "between 0.5 and 60"},
        {"colour = \"red\"\n", "unknown key 'colour'"},
    };
    for (const auto& c : cases) {
        // A case that sets its own port gets no added "port = 8080", which would write the key
        // twice in one table.
        const bool ownPort = c.http.find("port =") != std::string::npos;
        const LoadResult loaded = Parse("[http]\n" + c.http + (ownPort ? "" : "port = 8080\n"));
        if (c.error.empty()) {
            EXPECT_TRUE(loaded.config) << c.http << Errors(loaded);
        } else {
            EXPECT_NE(Errors(loaded).find(c.error), std::string::npos) << c.http << Errors(loaded);
        }
    }
    // The password file held "s3cret\n", so its trailing newline is dropped. Tls() holds only when
    // both cert_file and key_file are given.
    const LoadResult withPassword = Parse("[http]\nport = 1\n" + password + https);
    ASSERT_TRUE(withPassword.config);
    EXPECT_EQ(withPassword.config->http.password, "s3cret");
    EXPECT_TRUE(withPassword.config->http.Tls());
    EXPECT_FALSE(Parse("[http]\nport = 1\n").config->http.Tls());

    // Where it is said, and that the page is off: --http would turn it on.
    const std::string off = Errors(Parse("[http]\nbind = \"0.0.0.0\"\n"));
    EXPECT_NE(off.find("test:2:8: the page on 0.0.0.0 needs a password_file"), std::string::npos) << off;
    EXPECT_NE(off.find("the page is off now, port = 0, but --http PORT would serve it there"), std::string::npos)
        << off;
    // With a port set the page is on, so no note about it being off is added.
    EXPECT_EQ(Errors(Parse("[http]\nbind = \"0.0.0.0\"\nport = 8080\n")).find("is off"), std::string::npos);
    std::filesystem::remove_all(folder);
}

// A simulator station must not name a port, while a station that is neither simulated nor given a
// port is also refused.
TEST_F(HttpConfigTest, ASimulatorStationNamesNoPort) {
    const LoadResult simulated = Parse("", "simulator = true\n");
    ASSERT_TRUE(simulated.config) << Errors(simulated);
    EXPECT_TRUE(simulated.config->stations[0].simulator);
    EXPECT_NE(Errors(Parse("", "simulator = true\nport = \"p\"\n")).find("has no port"), std::string::npos);
    EXPECT_NE(Errors(Parse("", "")).find("has no port"), std::string::npos);
}

}  // namespace
}  // namespace oxak7::gateway

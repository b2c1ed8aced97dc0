// The [buffer] table: its defaults (on with a broker, the path under the
// unit's state directory or beside the file), its values and its errors.
#include <gtest/gtest.h>

#include "config.h"

namespace oxak7::gateway {
namespace {

// A minimal valid station with one gate in group "fast", so each case differs from the others only
// in the head it adds.
const char kStation[] =
    "[groups]\nfast = 1\n[[station]]\nname = \"plc\"\nport = \"/dev/null\"\n"
    "[[station.gate]]\nname = \"a\"\naddress = \"DB1.DW0\"\nformat = \"KF\"\ngroup = \"fast\"\n";

// The head comes before [gateway], so its tables parse first. The file sits in /etc/oxak7, so the
// default buffer path is made beside it from the gateway name: "/etc/oxak7/gw.buffer.sqlite".
LoadResult Load(const std::string& head, const Environment& environment = {}) {
    return ParseConfig(head + "[gateway]\nname = \"gw\"\n" + kStation, "/etc/oxak7/gateway.toml", environment);
}

TEST(BufferConfig, DefaultsFollowTheBrokerAndTheStateDirectory) {
    const auto plain = Load("");
    ASSERT_TRUE(plain.config);
    EXPECT_TRUE(plain.config->buffer.enabled);
    EXPECT_EQ(plain.config->buffer.path, "/etc/oxak7/gw.buffer.sqlite");
    // 100 MiB, 104857600 bytes; the age cap below is one week, 604800 seconds.
    EXPECT_EQ(plain.config->buffer.maxBytes, 100LL * 1024 * 1024);
    EXPECT_EQ(plain.config->buffer.maxAgeSeconds, 7 * 24 * 3600.0);
    EXPECT_EQ(plain.config->buffer.replayRate, 5000.0);

    // Only the first colon-separated entry is used, and the file under a state directory is named
    // "buffer.sqlite" without the gateway name.
    const auto service = Load("", {{"STATE_DIRECTORY", "/var/lib/oxak7:/var/lib/other"}});
    ASSERT_TRUE(service.config);
    EXPECT_EQ(service.config->buffer.path, "/var/lib/oxak7/buffer.sqlite");

    const auto noBroker = Load("[mqtt]\nenabled = false\n");
    ASSERT_TRUE(noBroker.config);
    EXPECT_FALSE(noBroker.config->buffer.enabled);
    // An explicit enabled = true is overruled when no broker is on.
    const auto askedWithoutBroker = Load("[mqtt]\nenabled = false\n[buffer]\nenabled = true\n");
    ASSERT_TRUE(askedWithoutBroker.config);
    EXPECT_FALSE(askedWithoutBroker.config->buffer.enabled) << "nothing to forward, so no buffer is made";
    // The Sparkplug session forwards from it too.
    const auto sparkplugOnly =
        Load("[mqtt]\nenabled = false\n[sparkplug]\nenabled = true\ngroup_id = \"G\"\nedge_node_id = \"N\"\n");
    ASSERT_TRUE(sparkplugOnly.config);
    EXPECT_TRUE(sparkplugOnly.config->buffer.enabled);

    // A config path without a folder puts the buffer in "./".
    const auto relative = ParseConfig(std::string("[gateway]\nname = \"gw\"\n") + kStation, "gateway.toml", {});
    ASSERT_TRUE(relative.config);
    EXPECT_EQ(relative.config->buffer.path, "./gw.buffer.sqlite");
}

TEST(BufferConfig, TakesItsValues) {
    // An explicit path wins even when STATE_DIRECTORY is set.
    const auto loaded = Load(
        "[buffer]\nenabled = false\npath = \"/data/b.sqlite\"\nmax_bytes = 1048576\nmax_age = 3600\n"
        "replay_rate = 200\n",
        {{"STATE_DIRECTORY", "/var/lib/oxak7"}});
    ASSERT_TRUE(loaded.config);
    EXPECT_FALSE(loaded.config->buffer.enabled);
    EXPECT_EQ(loaded.config->buffer.path, "/data/b.sqlite");
    EXPECT_EQ(loaded.config->buffer.maxBytes, 1048576);
    EXPECT_EQ(loaded.config->buffer.maxAgeSeconds, 3600.0);
    EXPECT_EQ(loaded.config->buffer.replayRate, 200.0);
}

struct BadBuffer {
    const char* text;
    const char* message;  // a part of the error
};

TEST(BufferConfig, RefusesWhatCannotWork) {
    // Each text is checked only for containing its message, so a message may stop before a bound
    // such as the upper limit.
    const BadBuffer cases[] = {
        {"[buffer]\nsize = 10\n", "unknown key 'size' in [buffer]"},
        {"[buffer]\nmax_bytes = 1000\n", "'max_bytes' must lie between 65536"},
        {"[buffer]\nmax_age = 0\n", "'max_age' must lie between 1"},
        {"[buffer]\nreplay_rate = 0\n", "'replay_rate' must lie between 1"},
        {"[buffer]\npath = \"\"\n", "the buffer's path must not be empty"},
        {"[buffer]\nenabled = \"yes\"\n", "'enabled' must be true or false"},
        {"buffer = 1\n", "'buffer' must be a table"},
    };
    // Every bad case must yield no config and exactly one error, which shows that the check stops
    // at the first problem.
    for (const auto& bad : cases) {
        const auto loaded = Load(bad.text);
        EXPECT_FALSE(loaded.config) << bad.text;
        ASSERT_EQ(loaded.errors.size(), 1u) << bad.text;
        EXPECT_NE(loaded.errors[0].message.find(bad.message), std::string::npos)
            << bad.text << " -> " << loaded.errors[0].message;
        // A positive line number means the error points into the text that was loaded.
        EXPECT_GT(loaded.errors[0].line, 0) << bad.text;
    }
}

}  // namespace
}  // namespace oxak7::gateway

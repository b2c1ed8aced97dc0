// The Sparkplug output's decisions on their own: the data type of every
// format, signed integers at the edges of their field, quality, what a
// command's metric asks to write, the deadband, aliases, topics, the bdSeq
// counter file and the [sparkplug] table.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>

#include "bdseq_counter.h"
#include "config.h"
#include "history.h"
#include "metric_mapping.h"
#include "payloads.h"
#include "sparkplug_topics.h"
#include "unproven_sends.h"

namespace oxak7::gateway::sparkplug {
namespace {

// A gate of a word format; the scale defaults to {}, and the test below expects any non-default
// scale to turn the type into kDouble.
GateFormat FormatOf(s5data::Format format, s5data::Scale scale = {}) {
    GateFormat gate;
    gate.format = format;
    gate.scale = scale;
    return gate;
}

// A bit gate; only the bit flag is set and the format stays at its default.
GateFormat Bit() {
    GateFormat gate;
    gate.bit = true;
    return gate;
}

TEST(SparkplugMapping, EveryFormatHasItsDataType) {
    using s5data::Format;
    const struct {
        GateFormat format;
        DataType type;
    } cases[] = {
        {Bit(), DataType::kBoolean},
        {FormatOf(Format::KF), DataType::kInt16},
        {FormatOf(Format::KH), DataType::kUInt16},
        {FormatOf(Format::KM), DataType::kUInt16},
        {FormatOf(Format::KY), DataType::kUInt16},
        {FormatOf(Format::Default), DataType::kUInt16},
        {FormatOf(Format::KZ), DataType::kUInt16},
        {FormatOf(Format::KC), DataType::kString},
        {FormatOf(Format::KT), DataType::kDouble},
        {FormatOf(Format::KG), DataType::kFloat},
        {FormatOf(Format::KF, {0.1, 0.0}), DataType::kDouble},
        {FormatOf(Format::KH, {1.0, -40.0}), DataType::kDouble},
    };
    for (const auto& c : cases) {
        // The gate's Name appears in the message, so a failing row can be identified.
        EXPECT_EQ(DataTypeOf(c.format), c.type) << c.format.Name();
    }
}

// Each pair must convert both ways: -32768 becomes 0xFFFF8000, the 32-bit two's complement, and
// 0xFFFF8000 comes back as -32768, through INT32_MIN and INT32_MAX.
TEST(SparkplugMapping, SignedIntegersTravelAsTwosComplementInThe32BitField) {
    const struct {
        std::int32_t value;
        std::uint32_t field;
    } cases[] = {
        {0, 0U},
        {1, 1U},
        {-1, 0xFFFFFFFFU},
        {-32768, 0xFFFF8000U},
        {32767, 0x00007FFFU},
        {INT32_MIN, 0x80000000U},
        {INT32_MAX, 0x7FFFFFFFU},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SignedToField(c.value), c.field) << c.value;
        EXPECT_EQ(FieldToSigned(c.field), c.value) << c.field;
    }
}

GateConfig GateOf(const std::string& name, GateFormat format) {
    GateConfig gate;
    gate.name = name;
    gate.format = format;
    return gate;
}

// A gate that has a value; the quality is kGood unless one is given.
GateSnapshot SnapshotOf(double number, Quality quality = Quality::kGood) {
    GateSnapshot snapshot;
    snapshot.hasValue = true;
    snapshot.value.number = number;
    snapshot.quality = quality;
    return snapshot;
}

// The metric after a trip through the wire form.
Metric Travelled(const Metric& metric) {
    // Serializes a one-metric payload and parses it back, so the checks see only what survives the
    // wire form.
    Payload payload;
    *payload.add_metrics() = metric;
    std::string bytes;
    EXPECT_TRUE(payload.SerializeToString(&bytes));
    Payload back;
    EXPECT_TRUE(back.ParseFromString(bytes));
    return back.metrics(0);
}

// The last argument of SetMetricValue decides whether the datatype is written: true leaves it set,
// false leaves it out, as the checks below expect.
TEST(SparkplugMapping, ValuesGoInTheFieldOfTheirType) {
    const GateConfig kf = GateOf("kf", FormatOf(s5data::Format::KF));
    for (const double value : {-32768.0, -1.0, 0.0, 32767.0}) {
        Metric metric;
        SetMetricValue(metric, kf, SnapshotOf(value), true);
        const Metric back = Travelled(metric);
        EXPECT_EQ(back.datatype(), 2U);
        ASSERT_EQ(back.value_case(), Metric::kIntValue);
        // -1 travels as 0xFFFFFFFF in int_value; FieldToSigned has to bring back exactly the value
        // that went in.
        EXPECT_EQ(FieldToSigned(back.int_value()), static_cast<std::int32_t>(value));
    }
    Metric kg;
    SetMetricValue(kg, GateOf("kg", FormatOf(s5data::Format::KG)), SnapshotOf(-1.5), false);
    EXPECT_FALSE(Travelled(kg).has_datatype()) << "data messages leave the type to the birth";
    // -1.5 has an exact float form, so exact comparison holds.
    EXPECT_EQ(Travelled(kg).float_value(), -1.5F);
    Metric bit;
    SetMetricValue(bit, GateOf("b", Bit()), SnapshotOf(1.0), true);
    EXPECT_TRUE(Travelled(bit).boolean_value());
    GateSnapshot text;
    text.hasValue = true;
    text.value.isText = true;
    text.value.text = "AB";
    Metric kc;
    SetMetricValue(kc, GateOf("kc", FormatOf(s5data::Format::KC)), text, true);
    EXPECT_EQ(Travelled(kc).string_value(), "AB");
}

TEST(SparkplugMapping, QualityIsAPropertyAndNoValueIsNull) {
    const struct {
        Quality quality;
        std::int32_t code;
    } cases[] = {{Quality::kGood, 192}, {Quality::kStale, 500}, {Quality::kBad, 0}};
    const GateConfig gate = GateOf("g", FormatOf(s5data::Format::KH));
    // Each quality must come back as the one property "Quality" with value type 3 and its code in
    // int_value: kGood 192, kStale 500, kBad 0.
    for (const auto& c : cases) {
        Metric metric;
        SetMetricValue(metric, gate, SnapshotOf(5, c.quality), true);
        const Metric back = Travelled(metric);
        ASSERT_EQ(back.properties().keys_size(), 1);
        EXPECT_EQ(back.properties().keys(0), "Quality");
        EXPECT_EQ(back.properties().values(0).type(), 3U);
        EXPECT_EQ(FieldToSigned(back.properties().values(0).int_value()), c.code);
    }
    // A default snapshot has no value: the metric must come back marked null, with no value field,
    // yet still with its datatype.
    GateSnapshot none;
    Metric metric;
    SetMetricValue(metric, gate, none, true);
    EXPECT_TRUE(Travelled(metric).is_null());
    EXPECT_EQ(Travelled(metric).value_case(), Metric::VALUE_NOT_SET);
    EXPECT_EQ(Travelled(metric).datatype(), 6U) << "a null keeps its type in a birth";
}

TEST(SparkplugMapping, ACommandsMetricBecomesAWriteRequest) {
    const GateConfig kf = GateOf("kf", FormatOf(s5data::Format::KF));
    const GateConfig kh = GateOf("kh", FormatOf(s5data::Format::KH));
    const GateConfig kc = GateOf("kc", FormatOf(s5data::Format::KC));
    const GateConfig bit = GateOf("b", Bit());
    // Builds a Metric by applying the given setter, so each row can hold its metric inline.
    const auto metric = [](auto set) {
        Metric m;
        set(m);
        return m;
    };
    const struct {
        const char* what;
        Metric metric;
        const GateConfig* gate;
        bool ok;
        WriteValue::Kind kind;
        double number;
        std::string text;
    } cases[] = {
        {"Int16 -1 by its type", metric([](Metric& m) {
             m.set_datatype(2);
             m.set_int_value(0xFFFFFFFFU);
         }),
         &kf, true, WriteValue::Kind::kNumber, -1, ""},
        {"no type: the gate's (KF, signed)", metric([](Metric& m) { m.set_int_value(0xFFFF8000U); }), &kf, true,
         WriteValue::Kind::kNumber, -32768, ""},
        {"no type: the gate's (KH, unsigned)", metric([](Metric& m) { m.set_int_value(0xFFFFU); }), &kh, true,
         WriteValue::Kind::kNumber, 65535, ""},
        {"Int64 -2", metric([](Metric& m) {
             // A long_value of 0xFFFFFFFFFFFFFFFE read as 64-bit signed gives -2.
             m.set_datatype(4);
             m.set_long_value(0xFFFFFFFFFFFFFFFEULL);
         }),
         &kf, true, WriteValue::Kind::kNumber, -2, ""},
        {"Double", metric([](Metric& m) { m.set_double_value(12.5); }), &kf, true, WriteValue::Kind::kNumber, 12.5, ""},
        {"Boolean to a bit", metric([](Metric& m) { m.set_boolean_value(true); }), &bit, true,
         WriteValue::Kind::kBoolean, 0, ""},
        {"Boolean to a word", metric([](Metric& m) { m.set_boolean_value(true); }), &kf, false,
         WriteValue::Kind::kNumber, 0, ""},
        {"String to KC", metric([](Metric& m) { m.set_string_value("XY"); }), &kc, true, WriteValue::Kind::kText, 0,
         "XY"},
        {"String to KH: S5 notation", metric([](Metric& m) { m.set_string_value("1A2B"); }), &kh, true,
         WriteValue::Kind::kS5Text, 0, "1A2B"},
        {"null", metric([](Metric& m) { m.set_is_null(true); }), &kf, false, WriteValue::Kind::kNumber, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteValue value;
        std::string error;
        // The command sees the metric in its parsed wire form; the returned ok flag must match,
        // with the error text shown on mismatch.
        ASSERT_EQ(CommandValue(Travelled(c.metric), *c.gate, value, error), c.ok) << error;
        if (!c.ok) {
            // Every refusal must explain itself in error.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(value.kind, c.kind);
        EXPECT_EQ(value.number, c.number);
        EXPECT_EQ(value.text, c.text);
        // boolean is checked only for boolean writes; their number stays 0.
        if (c.kind == WriteValue::Kind::kBoolean) {
            EXPECT_TRUE(value.boolean);
        }
    }
}

TEST(SparkplugData, OnlyChangesBeyondTheDeadbandAreSent) {
    // The last sent value is 10.0 with good quality.
    const SentGate last = SentOf(SnapshotOf(10.0));
    const struct {
        const char* what;
        GateSnapshot now;
        double deadband;
        bool changed;
    } cases[] = {
        {"same value", SnapshotOf(10.0), 0.0, false},
        {"any change without deadband", SnapshotOf(10.001), 0.0, true},
        {"inside the deadband", SnapshotOf(10.5), 1.0, false},
        {"on the deadband", SnapshotOf(11.0), 1.0, false},
        {"beyond it", SnapshotOf(8.9), 1.0, true},
        {"quality changes", SnapshotOf(10.0, Quality::kStale), 1.0, true},
        {"value lost", GateSnapshot{}, 0.0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(Changed(last, c.now, c.deadband), c.changed) << c.what;
    // A default SentGate counts as never sent, so any value goes out.
    EXPECT_TRUE(Changed(SentGate{}, SnapshotOf(10.0), 0.0)) << "never sent";
}

// Two stations, "a" and "b", each with KF gates g0, g1 and g2: six gates in all.
GatewayConfig TwoStations() {
    GatewayConfig config;
    for (const char* name : {"a", "b"}) {
        StationConfig station;
        station.name = name;
        for (int i = 0; i < 3; ++i)
            station.gates.push_back(GateOf("g" + std::to_string(i), FormatOf(s5data::Format::KF)));
        config.stations.push_back(station);
    }
    return config;
}

TEST(SparkplugData, AliasesAreUniqueInTheNodeAndBirthsNameEveryGate) {
    const GatewayConfig config = TwoStations();
    const auto aliases = AssignAliases(config);
    // The rebirth alias is seeded first, so a gate taking it fails; 7 is the six gate aliases plus
    // that one.
    std::set<std::uint64_t> seen{kRebirthAlias};
    for (const auto& station : aliases) {
        for (const auto alias : station) EXPECT_TRUE(seen.insert(alias).second) << alias;
    }
    EXPECT_EQ(seen.size(), 7U);

    StationSnapshot snapshot;
    // Only gate 1 has a value (-5); gates 0 and 2 have none and must be born null.
    snapshot.gates.resize(3);
    snapshot.gates[1] = SnapshotOf(-5);
    const Payload birth = DeviceBirth(config.stations[1], snapshot, aliases[1], 1000);
    ASSERT_EQ(birth.metrics_size(), 3);
    EXPECT_EQ(birth.metrics(0).name(), "g0");
    EXPECT_TRUE(birth.metrics(0).is_null());
    EXPECT_EQ(birth.metrics(1).alias(), aliases[1][1]);
    EXPECT_EQ(FieldToSigned(birth.metrics(1).int_value()), -5);
    const Payload data =
        DeviceData(config.stations[1], {{2, SnapshotOf(7), false}, {0, SnapshotOf(8, Quality::kStale), true}},
                   aliases[1], 2000, true);
    ASSERT_EQ(data.metrics_size(), 2);
    EXPECT_FALSE(data.metrics(0).has_name());
    EXPECT_EQ(data.metrics(0).alias(), aliases[1][2]);
    EXPECT_TRUE(data.metrics(0).is_historical()) << "kept changes are marked historical";
    EXPECT_FALSE(data.metrics(0).has_properties()) << "a good quality said before goes without";
    // The second entry asked for quality and is stale, so it carries the code 500.
    EXPECT_EQ(FieldToSigned(data.metrics(1).properties().values(0).int_value()), 500);
}

// Buffered changes of station "a" (gates g0..g2) as BatchHistory gets them:
// a gate name per change, ids from 1, each read a second after the last.
std::vector<BufferedChange> Kept(const std::vector<std::string>& gates) {
    // Values count 0, 1, 2, ...; reading times 1 s, 2 s, 3 s, ...; ids from 1.
    std::vector<BufferedChange> changes;
    for (const auto& gate : gates) {
        GateSnapshot snapshot = SnapshotOf(static_cast<double>(changes.size()));
        snapshot.readAt = WallClock::time_point(std::chrono::seconds(changes.size() + 1));
        BufferedChange change = ChangeOf("a", snapshot, snapshot.readAt);
        change.gate = gate;
        change.id = static_cast<std::int64_t>(changes.size()) + 1;
        changes.push_back(change);
    }
    return changes;
}

TEST(SparkplugHistory, KeptChangesGoOutInOrderWithAGateOnceAMessage) {
    const GatewayConfig config = TwoStations();
    const auto never = WallClock::time_point::max();
    // The latest time point as birth reading matches no kept change, so nothing counts as already
    // born.
    const std::vector<WallClock::time_point> unborn(3, never);
    const struct {
        const char* what;
        std::vector<std::string> gates;
        std::vector<WallClock::time_point> bornRead;
        std::size_t mostMetrics;
        std::vector<std::vector<std::int64_t>> messages;  // the ids each carries
        std::vector<std::int64_t> settled;
    } cases[] = {
        {"none", {}, unborn, 256, {}, {}},
        {"one round in one message", {"g0", "g1", "g2"}, unborn, 256, {{1, 2, 3}}, {}},
        {"a gate again starts the next", {"g0", "g1", "g0", "g2", "g1"}, unborn, 256, {{1, 2}, {3, 4, 5}}, {}},
        {"the same gate over and over", {"g2", "g2", "g2"}, unborn, 256, {{1}, {2}, {3}}, {}},
        {"at most so many metrics", {"g0", "g1", "g2"}, unborn, 2, {{1, 2}, {3}}, {}},
        {"a gate no longer configured", {"g0", "old", "g1"}, unborn, 256, {{1, 3}}, {2}},
        // g0's birth carried the value read at 3 s: the change read then is
        // that value, the one before it history; g1's birth had no value.
        {"what the birth said already",
         {"g0", "g1", "g0", "g1"},
         {WallClock::time_point(std::chrono::seconds(3)), never, never},
         256,
         {{1, 2}, {4}},
         {3}},
        // The clock was stepped back during the outage: the birth's reading
        // (1.5 s) looks older than changes kept before it. They are history
        // all the same; only the very reading of the birth is settled.
        {"a clock stepped back",
         {"g0", "g0", "g1"},
         {WallClock::time_point(std::chrono::milliseconds(1500)), never, never},
         256,
         {{1}, {2, 3}},
         {}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> settled;
        // settled collects the ids that need no message; each row starts with an empty list.
        const auto batches = BatchHistory(config.stations[0], Kept(c.gates), c.bornRead, c.mostMetrics, settled);
        std::vector<std::vector<std::int64_t>> messages;
        for (const auto& batch : batches) {
            messages.push_back(batch.ids);
            ASSERT_EQ(batch.metrics.size(), batch.ids.size()) << c.what;
            std::set<std::size_t> gates;
            for (const auto& metric : batch.metrics) {
                // A gate twice in one message would have one value hide the other, so each batch
                // must hold a gate once.
                EXPECT_TRUE(gates.insert(metric.gate).second) << c.what << ": a gate twice in one message";
                // All kept values here are good, so none carries quality.
                EXPECT_FALSE(metric.withQuality) << c.what << ": a good historical value goes without";
            }
        }
        EXPECT_EQ(messages, c.messages) << c.what;
        EXPECT_EQ(settled, c.settled) << c.what;
    }
    // The gate's index, value, reading time and a quality that was not good travel with it.
    std::vector<std::int64_t> settled;
    auto changes = Kept({"g2"});
    // A stale value of g2 read at 1234567 ms; the message's own time, 9999999, must not replace
    // that reading time.
    changes[0].readAt = WallClock::time_point(std::chrono::milliseconds(1234567));
    changes[0].quality = Quality::kStale;
    const auto batches = BatchHistory(config.stations[0], changes, unborn, 256, settled);
    ASSERT_EQ(batches.size(), 1U);
    EXPECT_EQ(batches[0].metrics[0].gate, 2U);
    const Payload data = DeviceData(config.stations[0], batches[0].metrics, AssignAliases(config)[0], 9999999, true);
    EXPECT_EQ(data.metrics(0).timestamp(), 1234567U) << "a historical value keeps the time it was read";
    EXPECT_TRUE(data.metrics(0).is_historical());
    ASSERT_EQ(data.metrics(0).properties().values_size(), 1) << "a value that was not good says so";
    EXPECT_EQ(FieldToSigned(data.metrics(0).properties().values(0).int_value()), 500);
}

TEST(SparkplugData, NodeBirthAndDeathCarryTheSameBdSeq) {
    // 257 must travel as 1, as a wrap at 256 would give; birth and death of the same counter value
    // must agree.
    const Payload birth = NodeBirth(BdSeqOf(257), 5);
    const Payload death = NodeDeath(BdSeqOf(257), 6);
    ASSERT_GE(birth.metrics_size(), 2);
    EXPECT_EQ(birth.metrics(0).name(), "bdSeq");
    EXPECT_EQ(birth.metrics(0).long_value(), 1U) << "257 travels as 1";
    EXPECT_EQ(death.metrics(0).long_value(), 1U);
    // An NDEATH has no seq, since it is not part of the sequence.
    EXPECT_FALSE(death.has_seq());
    EXPECT_EQ(birth.metrics(1).name(), "Node Control/Rebirth");
    // The rebirth metric is born false.
    EXPECT_FALSE(birth.metrics(1).boolean_value());
}

TEST(SparkplugTopics, NamesAndCommands) {
    const Topics topics{"Plant", "edge1"};
    EXPECT_EQ(topics.Node("NBIRTH"), "spBv1.0/Plant/NBIRTH/edge1");
    EXPECT_EQ(topics.Device("DDATA", "press"), "spBv1.0/Plant/DDATA/edge1/press");
    EXPECT_EQ(topics.DeviceCommands(), "spBv1.0/Plant/DCMD/edge1/+");
    EXPECT_EQ(StateTopic("scada"), "spBv1.0/STATE/scada");
    const struct {
        const char* topic;
        const char* device;
    } cases[] = {
        {"spBv1.0/Plant/DCMD/edge1/press", "press"},
        {"spBv1.0/Plant/DCMD/edge1/", ""},
        {"spBv1.0/Plant/DCMD/edge1/a/b", ""},
        {"spBv1.0/Plant/DCMD/edge2/press", ""},
        {"spBv1.0/Plant/NCMD/edge1", ""},
    };
    // A device comes back only for a DCMD of this group and node with exactly one non-empty device
    // level; every other topic gives "".
    for (const auto& c : cases) EXPECT_EQ(topics.DeviceOfCommand(c.topic), c.device) << c.topic;
}

class BdSeqFile : public ::testing::Test {
  protected:
    // The folder name holds the process id and the test's name, so parallel runs and separate
    // tests never share a counter file.
    void SetUp() override {
        folder_ =
            std::filesystem::temp_directory_path() / ("oxak7-bdseq-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(BdSeqFile, CountsOnAcrossTakesAndKeepsNoTemporaryFile) {
    const std::string file = BdSeqFileIn(folder_.string());
    // Starting at 99 shows that every take overwrites value.
    std::uint64_t value = 99;
    std::string error;
    for (std::uint64_t expected = 0; expected < 3; ++expected) {
        ASSERT_TRUE(TakeNextBdSeq(file, value, error)) << error;
        EXPECT_EQ(value, expected);
    }
    std::ifstream in(file);
    std::string stored;
    std::getline(in, stored);
    // After taking 0, 1 and 2 the file holds the next value to take, 3.
    EXPECT_EQ(stored, "3");
    // No ".new" file may remain after a take.
    EXPECT_FALSE(std::filesystem::exists(file + ".new"));
}

TEST_F(BdSeqFile, RefusesAFileWithoutANumberAndAFolderThatIsNotThere) {
    const std::string file = BdSeqFileIn(folder_.string());
    // A file whose text is not a number must be refused, not counted from zero.
    std::ofstream(file) << "twelve\n";
    std::uint64_t value = 0;
    std::string error;
    EXPECT_FALSE(TakeNextBdSeq(file, value, error));
    EXPECT_NE(error.find("no number"), std::string::npos) << error;
    error.clear();
    // The "missing" folder is never created, so the write must fail with "cannot write".
    EXPECT_FALSE(TakeNextBdSeq(BdSeqFileIn((folder_ / "missing").string()), value, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

TEST(SparkplugConfig, TheTableIsReadAndCheckedWithLineAndColumn) {
    const std::string head = "[groups]\nfast = 1\n";
    // ParseConfig takes the text, a file name for messages and an empty third argument, and
    // returns a config or a list of errors.
    const auto good = ParseConfig(head +
                                      "[sparkplug]\nenabled = true\ngroup_id = \"Plant\"\nedge_node_id = \"edge1\"\n"
                                      "primary_host = \"scada\"\nstate_dir = \"/tmp\"\n",
                                  "t.toml", {});
    ASSERT_TRUE(good.config) << (good.errors.empty() ? "" : good.errors[0].message);
    EXPECT_TRUE(good.config->sparkplug.enabled);
    EXPECT_EQ(good.config->sparkplug.groupId, "Plant");
    EXPECT_EQ(good.config->sparkplug.primaryHost, "scada");
    EXPECT_EQ(good.config->sparkplug.stateDir, "/tmp");
    // Without a [sparkplug] table the output must be off.
    EXPECT_FALSE(ParseConfig(head, "t.toml", {}).config->sparkplug.enabled) << "off unless asked for";

    const struct {
        const char* table;
        int line;
        int column;
        const char* message;
    } cases[] = {
        {"[sparkplug]\nenabled = true\ngroup_id = \"P/lant\"\nedge_node_id = \"e\"\n", 5, 12,
         "without '+', '#' or '/'"},
        {"[sparkplug]\nenabled = true\nedge_node_id = \"e#\"\ngroup_id = \"g\"\n", 5, 16, "edge_node_id"},
        {"[sparkplug]\nenabled = true\ngroup_id = \"g\"\n", 3, 1, "needs 'edge_node_id'"},
        {"[sparkplug]\nenabled = true\ngroup_id = \"g\"\nedge_node_id = \"e\"\nbdseq = 3\n", 7, 1,
         "unknown key 'bdseq'"},
        {"[sparkplug]\nenabled = 1\n", 4, 11, "true or false"},
    };
    for (const auto& c : cases) {
        const auto result = ParseConfig(head + c.table, "t.toml", {});
        // Only the first error is checked, against line, column and a piece of its message.
        ASSERT_FALSE(result.errors.empty()) << c.table;
        EXPECT_EQ(result.errors[0].line, c.line) << c.table;
        EXPECT_EQ(result.errors[0].column, c.column) << c.table;
        EXPECT_NE(result.errors[0].message.find(c.message), std::string::npos) << result.errors[0].message;
    }
}

TEST(SparkplugConfig, CheckListsEveryTopicOfTheNode) {
    const auto loaded = ParseConfig(
        "[groups]\nfast = 1\n[sparkplug]\nenabled = true\ngroup_id = \"Plant\"\nedge_node_id = \"edge1\"\n"
        "[[station]]\nname = \"press\"\nport = \"/dev/null\"\n[[station.gate]]\nname = \"g\"\naddress = \"DB1.DW0\"\n"
        "group = \"fast\"\n",
        "t.toml", {});
    ASSERT_TRUE(loaded.config) << (loaded.errors.empty() ? "" : loaded.errors[0].message);
    // One station "press" must give all seven topics: three of the node and four of the device.
    const std::string text = DescribeTopics(*loaded.config);
    for (const char* topic : {"spBv1.0/Plant/NBIRTH/edge1", "spBv1.0/Plant/NDEATH/edge1", "spBv1.0/Plant/NCMD/edge1",
                              "spBv1.0/Plant/DBIRTH/edge1/press", "spBv1.0/Plant/DDATA/edge1/press",
                              "spBv1.0/Plant/DDEATH/edge1/press", "spBv1.0/Plant/DCMD/edge1/press"}) {
        EXPECT_NE(text.find(topic), std::string::npos) << topic << " in\n" << text;
    }
}

}  // namespace
}  // namespace oxak7::gateway::sparkplug

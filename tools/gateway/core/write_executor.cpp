#include "write_executor.h"

#include "driver_lines.h"
#include "log.h"
#include "value_text.h"

namespace oxak7::gateway {
namespace {

WriteOutcome Refused(const std::string& why) {
  WriteOutcome outcome;
  outcome.error = why;
  return outcome;
}

// The gate as these words show it.
GateSnapshot SnapshotOf(const GateConfig& config, const GateSnapshot& base, const std::vector<std::uint16_t>& words) {
  GateSnapshot gate = base;
  std::string error;
  if (!Decode(config.format, config.address.bit, words, gate.value, error)) {
    gate.hasValue = false;
    gate.problem = error;
    return gate;
  }
  gate.raw = config.format.bit ? (words[0] >> config.address.bit) & 1U : RawOf(words);
  gate.hasValue = true;
  gate.quality = Quality::kGood;
  gate.problem.clear();
  gate.readAt = WallClock::now();
  return gate;
}

std::string HeldText(const GateConfig& config, const GateSnapshot& gate) {
  return gate.hasValue ? ValueForPeople(config, gate) : "an unreadable value";
}

}  // namespace

std::string LineRefusal(Poller& poller) {
  if (poller.Released()) return "the station's port is released to an engineer";
  if (!poller.PortOpen()) return "the station's port is closed (the PLC does not answer)";
  if (poller.LineSilent()) {
    return "not written: the PLC did not answer the station's last exchange (writes wait for a round it answers)";
  }
  return {};
}

WriteOutcome ExecuteWrite(const StationConfig& station, Poller& poller, const WriteOrder& order) {
  const int index = poller.GateIndex(order.gate);
  if (index < 0) return Refused("no gate '" + order.gate + "' on station " + station.name);
  const GateConfig& config = station.gates[static_cast<std::size_t>(index)];
  if (!config.writable) return Refused("gate '" + order.gate + "' is read-only");
  if (!order.invalid.empty()) return Refused(order.invalid);
  if (poller.GateRefused(index)) return Refused("the PLC refuses the gate's address");
  std::vector<std::uint16_t> words;
  std::string error;
  if (!Encode(config.format, order.value, config.min, config.max, words, error)) return Refused(error);
  if (const std::string line = LineRefusal(poller); !line.empty()) return Refused(line);

  hostkit::Station& driver = poller.Driver();
  const GateSnapshot& current = poller.Snapshot().gates[static_cast<std::size_t>(index)];
  const auto count = static_cast<int>(words.size());
  WriteOutcome outcome;
  // What the PLC holds before: for a two-word value the report of a write
  // that stops part way, for every write the operator's old -> new.
  std::vector<std::uint16_t> before(words.size(), 0);
  if (driver.ReadBlock(config.address.db, config.address.word, before) == OXA_DONE) {
    outcome.hadBefore = true;
    outcome.before = SnapshotOf(config, current, before);
  }
  const std::string refusal = AddressRefusal(poller.DriverLines(), config.address.db);
  if (!outcome.hadBefore && !refusal.empty()) return Refused("not written: " + refusal);
  // A PLC that does not answer here is silent for the station's gates as
  // much as in a round: they go stale now, not after the queued writes.
  if (!outcome.hadBefore) poller.LineWentSilent();
  // Without it a two-word write that stops part way could not be told; and
  // a PLC that does not answer a read would only keep a write (and a
  // stopping gateway) waiting for its time-outs.
  if (!outcome.hadBefore) return Refused("not written: the PLC did not answer the read before the write");

  const int bit = config.format.bit ? config.address.bit : -1;
  int written = 0;
  for (; written < count; ++written) {
    const std::int32_t rc = driver.WriteSingle(config.address.db, config.address.word + written, bit,
                                               words[static_cast<std::size_t>(written)]);
    poller.DriverLines();
    if (rc != OXA_DONE) break;
  }
  std::vector<std::uint16_t> back(words.size(), 0);
  const bool readBack = driver.ReadBlock(config.address.db, config.address.word, back) == OXA_DONE;
  poller.DriverLines();
  if (!readBack) poller.LineWentSilent();
  if (readBack) {
    outcome.plcKnown = true;
    outcome.gate = SnapshotOf(config, current, back);
    poller.WordsHeld(config.address.db, config.address.word, back);
  }
  if (!readBack) {
    if (written == count) {
      outcome.error = "written, but the read-back failed: what the PLC holds now is not known";
    } else {
      outcome.error = std::string(written == 0 ? "the PLC did not take the write"
                                               : "the PLC took the first word, then not the second") +
                      "; what it holds now could not be read back";
    }
    return outcome;
  }
  // The answer is what the read-back shows, whatever the driver said of
  // each transaction: a write whose confirmation was lost is in the PLC.
  const bool same = config.format.bit ? ((back[0] >> bit) & 1U) == words[0] : back == words;
  if (same) {
    if (written < count) {
      Log(Priority::kNotice, "station " + station.name + ": gate '" + config.name +
                                 "': the driver reported the write as failed, but the PLC holds the value written");
    }
    outcome.ok = true;
    return outcome;
  }
  const std::string held = HeldText(config, outcome.gate);
  const bool asBefore = config.format.bit ? ((back[0] ^ before[0]) >> bit & 1U) == 0 : back == before;
  if (asBefore) {
    outcome.error = std::string(written == count ? "written, but the PLC holds the value it held before: "
                                                 : "the PLC did not take the write; it still holds ") +
                    held;
  } else if (count == 2 && back[0] == words[0] && back[1] == before[1]) {
    outcome.error = "the PLC took the first word only, not the second: it now holds " + held +
                    ", the new high word with the low word of " + HeldText(config, outcome.before) +
                    ", the value before";
  } else {
    outcome.error = std::string(written == count ? "written, but " : "the write failed part way, and ") +
                    "the PLC holds another value: " + held;
  }
  return outcome;
}

}  // namespace oxak7::gateway

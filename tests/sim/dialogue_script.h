// Whole dialogues as the master runs them: what it sends at each step and
// the reply of the PLC that it expects there.
#pragma once

#include <memory>
#include <optional>

#include "plc_simulator.h"
#include "scripted_master.h"

namespace simtest {

struct Step {
  Bytes send;
  Bytes expect;  // empty for the master's last acknowledgement
};

inline const Bytes kDleAck{0x10, 0x06};

inline std::vector<Step> Opening(std::uint8_t function, const Bytes& payload) {
  return {
      {{0x02}, kDleAck},
      {{function}, {0x02}},
      {kDleAck, {0x16, 0x10, 0x03}},
      {Concat(Concat(kDleAck, Doubled(payload)), {0x10, 0x04}), {0x10, 0x06, 0x02}},
  };
}

// 0x1A and 0x04: `dataPart` as it reads before doubling.
inline std::vector<Step> ReadDialogue(std::uint8_t function, const Bytes& payload, const Bytes& dataPart) {
  auto steps = Opening(function, payload);
  steps.push_back({kDleAck, Concat(Doubled(dataPart), {0x10, 0x03})});
  steps.push_back({kDleAck, {0x02}});
  steps.push_back({kDleAck, {0x12, 0x10, 0x03}});
  steps.push_back({kDleAck, {}});
  return steps;
}

inline std::vector<Step> BlockAddressDialogue(std::uint8_t block, const Bytes& dataPart) {
  return ReadDialogue(0x1A, {0x01, block}, dataPart);
}

inline Bytes MemoryData(const std::vector<std::uint16_t>& words) {
  Bytes data(5, 0x00);
  for (auto word : words) {
    data.push_back(static_cast<std::uint8_t>(word >> 8));
    data.push_back(static_cast<std::uint8_t>(word & 0xFF));
  }
  return data;
}

inline std::vector<Step> MemoryReadDialogue(std::uint16_t start, const std::vector<std::uint16_t>& words) {
  const auto end = static_cast<std::uint16_t>(start + words.size() - 1);
  return ReadDialogue(0x04,
                      {static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start & 0xFF),
                       static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end & 0xFF)},
                      MemoryData(words));
}

inline std::vector<Step> MemoryWriteDialogue(std::uint16_t address, std::uint16_t value) {
  auto steps = Opening(0x03, {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF),
                              static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)});
  steps.push_back({kDleAck, {0x12, 0x10, 0x03}});
  steps.push_back({kDleAck, {}});
  return steps;
}

// How far a dialogue went: the number of replies that matched, and the
// first reply that did not (as far as it arrived within the time-out).
struct Outcome {
  std::size_t matched = 0;
  Bytes deviating;
  bool complete = false;
};

// A reply that has not come within timeoutMs counts as none; the default is
// long enough for a busy machine, whose simulator thread may run late.
inline Outcome RunDialogue(ScriptedMaster& master, const std::vector<Step>& steps, int timeoutMs = 1000) {
  Outcome outcome;
  for (const auto& step : steps) {
    master.Send(step.send);
    if (step.expect.empty()) break;
    const Bytes got = master.Receive(step.expect.size(), timeoutMs);
    if (got != step.expect) {
      outcome.deviating = got;
      return outcome;
    }
    ++outcome.matched;
  }
  outcome.complete = true;
  return outcome;
}

// A memory read (0x04) of `count` words whose values the master does not
// know beforehand: the data part is read up to its DLE ETX and undoubled.
// Nothing when a reply differs from the dialogue's or does not come.
inline std::optional<std::vector<std::uint16_t>> ReadMemoryOnLine(ScriptedMaster& master, std::uint16_t start,
                                                                  std::size_t count, int timeoutMs = 500) {
  const auto end = static_cast<std::uint16_t>(start + count - 1);
  const auto opening = Opening(0x04, {static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start & 0xFF),
                                      static_cast<std::uint8_t>(end >> 8), static_cast<std::uint8_t>(end & 0xFF)});
  for (const auto& step : opening) {
    if (master.Exchange(step.send, step.expect.size(), timeoutMs) != step.expect) return std::nullopt;
  }
  master.Send(kDleAck);
  Bytes data;
  for (;;) {
    const Bytes byte = master.Receive(1, timeoutMs);
    if (byte.empty()) return std::nullopt;
    if (byte[0] != 0x10) {
      data.push_back(byte[0]);
      continue;
    }
    const Bytes next = master.Receive(1, timeoutMs);
    if (next == Bytes{0x03}) break;
    if (next != Bytes{0x10}) return std::nullopt;
    data.push_back(0x10);
  }
  if (master.Exchange(kDleAck, 1, timeoutMs) != Bytes{0x02}) return std::nullopt;
  if (master.Exchange(kDleAck, 3, timeoutMs) != Bytes{0x12, 0x10, 0x03}) return std::nullopt;
  master.Send(kDleAck);
  if (data.size() != 5 + 2 * count) return std::nullopt;
  std::vector<std::uint16_t> words;
  for (std::size_t i = 5; i < data.size(); i += 2) {
    words.push_back(static_cast<std::uint16_t>(data[i] << 8 | data[i + 1]));
  }
  return words;
}

// A simulator on a new pseudo-terminal with a master on its slave side.
struct SimulatorOnPty {
  explicit SimulatorOnPty(oxak7::sim::SimOptions options = {})
      : simulator(oxak7::sim::PlcSimulator::StartOnPty(std::move(options))),
        master(std::make_unique<ScriptedMaster>(simulator->DevicePath())) {}
  std::unique_ptr<oxak7::sim::PlcSimulator> simulator;
  std::unique_ptr<ScriptedMaster> master;
};

}  // namespace simtest

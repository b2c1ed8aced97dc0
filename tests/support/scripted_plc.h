// A scripted PLC on the fake platform: it answers each frame that the driver
// writes with the next reply a test gave (an empty reply is silence) and
// records what the driver sent, frame by frame. A test can also make the
// write of a given frame fail or come out short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "fake_platform.h"

namespace testplc {

using Bytes = std::vector<std::uint8_t>;

class ScriptedPlc {
  public:
    // Takes over the device's onWrite responder.
    explicit ScriptedPlc(fake::Device& device);
    ScriptedPlc(const ScriptedPlc&) = delete;
    ScriptedPlc& operator=(const ScriptedPlc&) = delete;

    // The answer to the next frame that has no answer yet.
    void Answer(const Bytes& reply);
    void Answer(const std::vector<Bytes>& replies);
    // The write of frame `index` (counted from 0 over every write the driver
    // attempts from now on) fails outright, or comes out one byte short. The
    // write right behind a failed one cannot be made to fail as well.
    void FailFrame(std::size_t index);
    void ShortFrame(std::size_t index);

    // Every frame written so far, as far as it reached the line.
    const std::vector<Bytes>& Frames() const { return frames_; }
    std::size_t UnusedAnswers() const { return answers_.size(); }

  private:
    std::size_t NextWriteIndex() const;
    void ArmNextWrite();

    fake::Device& device_;
    std::size_t firstWrite_;  // writes attempted before this PLC took over
    std::deque<Bytes> answers_;
    std::vector<Bytes> frames_;
    std::set<std::size_t> failing_;
    std::set<std::size_t> short_;
};

// The replies that a PLC sends in the good dialogues, one per frame of the
// driver (empty where the driver's frame gets no answer).
// The block length that the lookup replies report unless a test gives one:
// the length field (header word 5) counts the five header words.
inline constexpr std::uint16_t kScriptedBlockLength = 0x0304;
std::vector<Bytes> DbAddressReplies(std::uint8_t db, std::uint16_t start, std::uint16_t length = kScriptedBlockLength);
std::vector<Bytes> ReadReplies(const std::vector<std::uint16_t>& words);
std::vector<Bytes> WriteReplies();
// The data part of a read reply with its DLE ETX, every DLE doubled.
Bytes ReadDataPart(const std::vector<std::uint16_t>& words);
// The data part of a data-block lookup reply with its DLE ETX, DLEs doubled.
// The 13 bytes of a good 0x1A data part before DLE doubling: start address,
// block header, block number and the length field.
Bytes DbAddressHeader(std::uint8_t db, std::uint16_t start, std::uint16_t length = kScriptedBlockLength);
Bytes DbAddressDataPart(std::uint8_t db, std::uint16_t start, std::uint16_t length = kScriptedBlockLength);
Bytes DoubleDle(const Bytes& bytes);

}  // namespace testplc

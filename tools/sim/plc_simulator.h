// The PLC side of the programming port, served on a pseudo-terminal or a
// serial device by a thread of its own: block address lookup (0x1A), memory
// read (0x04) and memory write (0x03), with optional line pacing, injected
// faults and a frame trace. Used by the `oxak7-sim` program and by tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plc_image.h"

namespace oxak7::sim {

// Character frame of the modelled line, e.g. "8E1": data bits, parity
// (N, E, O, M, S), stop bits (1 or 2).
struct CharacterFrame {
  int dataBits = 8;
  char parity = 'E';
  int stopBits = 1;
  int BitsPerCharacter() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
};
// Throws std::invalid_argument for anything but <5..8><NEOMS><1|2>.
CharacterFrame ParseCharacterFrame(const std::string& text);

// The PLC's replies in a dialogue, numbered in the order they go out.
// Reads (0x1A, 0x04): 1 DLE ACK, 2 STX, 3 SYN DLE ETX, 4 DLE ACK STX,
// 5 data part + DLE ETX, 6 STX, 7 DC2 DLE ETX. Writes (0x03): 1 to 4 alike,
// 5 DC2 DLE ETX.
inline constexpr int kDataReplyStep = 5;

enum class FaultKind {
  Silent,      // send nothing; the dialogue is dropped
  WrongBytes,  // NAK (0x15) in place of the first byte that is not DLE; in a data part its first byte 0x01
  ShortReply,  // the reply's last byte is held back; the dialogue is dropped
  Delay,       // the reply goes out `delayMs` late; the dialogue goes on
  CorruptDle,  // data part only: a doubled DLE goes out as DLE 0x00 (or, without one, the first byte as DLE)
  OtherBlock,  // 0x1A data part only: the block number in the header is one higher
};
// "silent", "wrong", "short", "delay", "corrupt-dle", "other-block".
FaultKind ParseFaultKind(const std::string& text);  // throws std::invalid_argument
std::string FaultKindName(FaultKind kind);

// When a fault fires. Transactions are numbered from 1 in the order their
// STX arrived. A rule is selected for a transaction when any of its three
// selectors matches; it then fires at reply `step` (1 to 7) of that
// transaction if the function matches.
struct FaultRule {
  FaultKind kind = FaultKind::Silent;
  int step = kDataReplyStep;
  std::uint64_t transaction = 0;  // exactly this transaction; 0 = none
  std::uint64_t every = 0;        // every Nth transaction (N, 2N, ...); 0 = none
  double probability = 0.0;       // drawn once per transaction from the seeded generator
  std::optional<std::uint8_t> function;  // 0x1A, 0x04 or 0x03; none = any
  unsigned delayMs = 1000;               // for Delay
};
// "KIND[:key=value,...]" with keys step, tx, every, p, fn, ms, e.g.
// "silent:step=2,tx=3", "wrong:every=4", "delay:ms=800,fn=0x04", "short:p=0.1".
FaultRule ParseFaultRule(const std::string& text);  // throws std::invalid_argument

struct SimOptions {
  PlcImage image = DefaultImage();
  // Pacing of the modelled line; baud 0 = none (bytes go as fast as the pty
  // takes them). Paced, the line behaves as a UART's: a byte the master
  // writes counts as arrived one character time after it was written (or
  // after the previous byte arrived, whichever is later), a reply may start
  // when the last byte it answers has arrived (plus the turnaround), and each
  // byte of a reply is handed to the line one character time after the
  // previous one (the first one character time after the reply's start).
  unsigned baud = 0;
  CharacterFrame frame{};
  double turnaroundMs = 0.0;  // PLC's pause before every reply
  // A dialogue whose master stays silent this long is dropped; 0 = never.
  unsigned dialogueTimeoutMs = 1000;
  std::vector<FaultRule> faults;
  std::uint64_t seed = 1;
  // Receives one line per frame in either direction; called on the serving thread.
  std::function<void(const std::string&)> trace;
  // Runs the serving thread under SCHED_FIFO when the process may (root or
  // CAP_SYS_NICE); silently stays a normal thread otherwise.
  bool realtime = false;
};

struct SimCounters {
  std::uint64_t transactionsStarted = 0;    // dialogues begun by an STX
  std::uint64_t transactionsCompleted = 0;  // served to the master's last DLE ACK
  std::uint64_t blockLookups = 0;           // completed 0x1A dialogues
  std::uint64_t memoryReads = 0;            // completed 0x04 dialogues
  std::uint64_t memoryWrites = 0;           // completed 0x03 dialogues
  std::uint64_t writesCommitted = 0;        // writes applied to memory (on the master's DLE EOT)
  std::uint64_t faultsInjected = 0;
  std::uint64_t dialoguesDropped = 0;       // after unexpected input, a fault or a silent master
  std::uint64_t garbageBytes = 0;           // bytes drained while waiting for STX
  std::uint64_t unknownBlocks = 0;          // 0x1A for a block the image does not hold
  // Silence before each frame of the master inside a dialogue (not before
  // the STX that opens one): from the end of the line's previous byte (either
  // side) to the start of the frame's first byte. Paced, both ends are the
  // modelled ones (a byte starts one character time before it arrives) and a
  // master byte begins a new frame when it starts more than half a character
  // time after the previous byte ended, or follows a byte of the PLC.
  // Unpaced, a frame is what one read of the line returns after a byte of the
  // PLC or in a read of its own (a guess: the pseudo-terminal may join two
  // writes of the master, or split one).
  std::uint64_t masterFrameGaps = 0;
  double minMasterFrameGapMs = 0.0;
  double maxMasterFrameGapMs = 0.0;
  // Paced only: how late each reply byte reached the line against its
  // modelled time (the simulator's own pacing error).
  std::uint64_t pacedBytes = 0;
  double totalPacingErrorMs = 0.0;  // mean = total / pacedBytes
  double maxPacingErrorMs = 0.0;
  std::uint64_t pacedBytesLate = 0;  // more than half a character time late
};

// One gap before a frame of the master, as the counters above measure it.
struct MasterFrameGap {
  double ms = 0.0;
  bool opensDialogue = false;  // the frame is the STX that begins a dialogue (not in the counters)
};
inline constexpr std::size_t kMasterFrameGapLogSize = 4096;

class PlcSimulator {
 public:
  // Opens a new pseudo-terminal and serves its master side. When `link` is
  // not empty, a symbolic link of that name (replaced if it exists) points to
  // the slave device and is removed by Stop(). Throws std::runtime_error.
  static std::unique_ptr<PlcSimulator> StartOnPty(SimOptions options, const std::string& link = {});
  // Serves an existing serial device (raw mode; its speed is set to `baud`
  // with the character frame when baud is not 0).
  static std::unique_ptr<PlcSimulator> StartOnDevice(SimOptions options, const std::string& path);

  ~PlcSimulator();  // stops
  PlcSimulator(const PlcSimulator&) = delete;
  PlcSimulator& operator=(const PlcSimulator&) = delete;

  // The name a station's port should use: the link if one was made, else
  // the slave device (/dev/pts/N) or the served device.
  const std::string& DevicePath() const { return devicePath_; }
  const std::string& SlavePath() const { return slavePath_; }

  // Memory, safe to use while serving.
  std::uint16_t ReadWord(std::uint16_t address) const;
  std::vector<std::uint16_t> ReadWords(std::uint16_t address, std::size_t count) const;  // wraps
  void WriteWord(std::uint16_t address, std::uint16_t value);
  std::optional<DataBlock> Block(std::uint8_t number) const;
  void DefineBlock(const DataBlock& block);
  void RemoveBlock(std::uint8_t number);
  // Word w of a data block; throws std::out_of_range for an unknown block.
  std::uint16_t ReadBlockWord(std::uint8_t number, std::uint32_t word) const;
  void WriteBlockWord(std::uint8_t number, std::uint32_t word, std::uint16_t value);
  PlcImage Image() const;

  // Faults: replace the rule set (also restarts the random generator from
  // the seed and the transaction numbering used by rules from the next STX).
  void SetFaults(std::vector<FaultRule> rules, std::uint64_t seed);
  void ClearFaults() { SetFaults({}, 1); }

  SimCounters Counters() const;
  // The last kMasterFrameGapLogSize gaps before frames of the master, oldest
  // first, including those before a dialogue's STX (marked).
  std::vector<MasterFrameGap> MasterFrameGapLog() const;
  void ResetCounters();  // also empties the gap log
  // Waits until transactionsCompleted reaches `count`; false after `timeoutMs`.
  bool WaitForCompleted(std::uint64_t count, unsigned timeoutMs) const;

  void Stop();

 private:
  struct State;
  PlcSimulator(SimOptions options, int fd, int keepOpenFd, std::string devicePath,
               std::string slavePath, std::string link);
  void Serve();

  std::unique_ptr<State> state_;
  std::string devicePath_;
  std::string slavePath_;
  std::string link_;
};

}  // namespace oxak7::sim

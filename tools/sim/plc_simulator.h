// The PLC side of the programming port, served on a pseudo-terminal or a
// serial device by a thread of its own: block address lookup (0x1A), memory
// read (0x04) and memory write (0x03), with optional line pacing, a modelled
// USB-serial adapter, injected faults and a frame trace. Used by the
// `oxak7-sim` program and by tests. The dialogue itself (plc_dialogue.h),
// the fault plan (fault_plan.h) and the line's timing (line_model.h) are
// parts of their own; this is the server that joins them to a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "line_model.h"
#include "link_claim.h"
#include "plc_dialogue.h"
#include "plc_image.h"
#include "unique_fd.h"
#include "word_animation.h"

namespace oxak7::sim {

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
  // A USB-serial adapter between the line and the master (AdapterModel):
  // the reply bytes reach the master when its free-running latency timer
  // ticks or a packet fills, behind their character times. 0 = no adapter.
  unsigned adapterLatencyMs = 0;
  unsigned adapterPacketBytes = AdapterModel::kDefaultPacketBytes;
  // A dialogue whose master stays silent this long is dropped; 0 = never.
  unsigned dialogueTimeoutMs = 1000;
  std::vector<FaultRule> faults;
  // Seed of the random fault choice and of the random walks.
  std::uint64_t seed = 1;
  // Words driven by value generators, in steps counted from the start (the
  // simulator's monotonic clock). Each is brought up to date whenever the
  // memory is used (a dialogue's byte, a call below) and once more at Stop(),
  // after which memory holds still: a read sees the step in force when it
  // takes the words. A word the master (or WriteWord) wrote keeps that value
  // until the generator's next step begins. Empty: memory changes only by
  // writes. Every target must lie in a block of the image (CheckAnimations).
  std::vector<WordAnimation> animations;
  // Receives one line per frame in either direction; called on the serving thread.
  std::function<void(const std::string&)> trace;
  // Runs the serving thread under SCHED_FIFO when the process may (root or
  // CAP_SYS_NICE); silently stays a normal thread otherwise.
  bool realtime = false;
};

// The dialogue's counts (DialogueCounters) and the line's.
struct SimCounters : DialogueCounters {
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
  // Paced or behind an adapter: how late each reply byte reached the line
  // against its modelled time (the simulator's own pacing error).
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
  // not empty, a symbolic link of that name points to the slave device and
  // is removed by Stop(); a link left by a simulator that has ended is taken
  // over, one that a running simulator holds is refused (LinkClaim). Throws
  // std::runtime_error (std::invalid_argument for animations that do not fit
  // the image), and leaves nothing open when it does.
  static std::unique_ptr<PlcSimulator> StartOnPty(SimOptions options, const std::string& link = {});
  // As StartOnPty, for a station's port name of at most `maxNameLength`
  // characters: /dev/pts/N where it fits, else a short link in /tmp.
  static std::unique_ptr<PlcSimulator> StartOnPtyForPortName(SimOptions options, std::size_t maxNameLength);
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
  PlcSimulator(SimOptions options, UniqueFd fd, UniqueFd keepOpenFd, std::string devicePath, std::string slavePath,
               LinkClaim link);

  std::unique_ptr<State> state_;
  std::string devicePath_;
  std::string slavePath_;
};

}  // namespace oxak7::sim

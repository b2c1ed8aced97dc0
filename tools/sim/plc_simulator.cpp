// The serving thread: reads the master's bytes, walks the PLC's side of the
// dialogue byte by byte, and sends the replies with the modelled line timing
// and any fault that a rule asks for.
#include "plc_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "protocol/control_bytes.h"

namespace oxak7::sim {

namespace {

constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kFunctionBlockAddress = 0x1A;
constexpr std::uint8_t kFunctionReadMemory = 0x04;
constexpr std::uint8_t kFunctionWriteMemory = 0x03;
constexpr std::size_t kMaxPayload = 64;

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

std::string HexBytes(const Bytes& bytes) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(part, sizeof part, i ? " %02X" : "%02X", bytes[i]);
    text += part;
  }
  return text;
}

std::string FunctionName(std::uint8_t function) {
  switch (function) {
    case kFunctionBlockAddress: return "0x1A (block address)";
    case kFunctionReadMemory: return "0x04 (read memory)";
    case kFunctionWriteMemory: return "0x03 (write memory)";
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", function);
      return text;
    }
  }
}

Bytes Doubled(const Bytes& data) {
  Bytes wire;
  for (auto byte : data) {
    wire.push_back(byte);
    if (byte == kDle) wire.push_back(kDle);
  }
  return wire;
}

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

speed_t SpeedOf(unsigned baud) {
  switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: throw std::invalid_argument("baud rate " + std::to_string(baud) + " is not a standard rate");
  }
}

// Phases of the PLC's side; each names what the PLC waits for next.
enum class Phase {
  Idle,             // STX
  Function,         // the function code
  AckBeforeSyn,     // DLE ACK, answered with SYN DLE ETX
  AckBeforePayload, // DLE ACK, then the request payload
  Payload,          // payload bytes up to DLE EOT
  AckBeforeData,    // DLE ACK, answered with the data part (reads) or DC2 DLE ETX (writes)
  AckBeforeStx,     // DLE ACK, answered with STX
  AckBeforeDc2,     // DLE ACK, answered with DC2 DLE ETX
  FinalAck,         // DLE ACK that closes the dialogue
};

const char* Awaited(Phase phase) {
  switch (phase) {
    case Phase::Idle: return "STX";
    case Phase::Function: return "a function code";
    case Phase::Payload: return "payload or DLE EOT";
    default: return "DLE ACK";
  }
}

}  // namespace

// A byte of the master, read but not yet handled.
struct ReceivedByte {
  std::uint8_t byte;
  double real;     // when it was read
  double arrival;  // when it counts as arrived on the modelled line
  bool startsFrame;
  double gap;      // silence before it, when it starts a frame
};

struct PlcSimulator::State {
  SimOptions options;
  int fd = -1;
  int keepOpenFd = -1;
  int stopFd = -1;
  int timerFd = -1;
  bool lineGone = false;  // hang-up on a served device: stop watching it
  std::thread thread;
  Clock::time_point epoch = Clock::now();
  std::int64_t epochNs = std::chrono::duration_cast<std::chrono::nanoseconds>(epoch.time_since_epoch()).count();

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  PlcImage image;
  SimCounters counters;
  std::vector<FaultRule> rules;
  std::mt19937_64 generator;
  std::uint64_t faultTransaction = 0;  // numbering that rules refer to
  std::vector<bool> selected;          // rules selected for the current transaction

  // Dialogue (serving thread only).
  Phase phase = Phase::Idle;
  int ackPosition = 0;  // bytes of the DLE ACK seen
  std::uint8_t function = 0;
  Bytes payload;
  Bytes payloadLine;
  bool payloadDle = false;
  double payloadLastReal = 0.0;
  double payloadLastModel = 0.0;
  Bytes garbage;
  std::deque<ReceivedByte> received;
  std::vector<MasterFrameGap> gapLog;  // ring of kMasterFrameGapLogSize
  std::size_t gapLogNext = 0;

  // Times in ms since the epoch. lastRx* belong to the byte being handled;
  // rxTailModel is the arrival of the last byte read, txEndModel the end of
  // the last byte the PLC sent.
  double lastRxModel = -1e9;
  double lastRxReal = 0.0;
  double rxTailModel = -1e9;
  double txEndModel = -1e9;
  double lastActivityReal = 0.0;
  bool stopping = false;

  double charMs() const {
    return options.baud == 0 ? 0.0 : 1000.0 * options.frame.BitsPerCharacter() / options.baud;
  }
  double NowMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - epoch).count(); }

  void Trace(double real, double model, const std::string& text) const {
    if (!options.trace) return;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%10.3f ms | model %10.3f ms] ", real, model);
    options.trace(stamp + text);
  }

  void Count(std::uint64_t SimCounters::*field) {
    std::lock_guard lock(mutex);
    ++(counters.*field);
    changed.notify_all();
  }

  // Sleeps until `targetMs` (to the timer's precision, on an absolute
  // monotonic time), reading what the master sends meanwhile so that its
  // bytes are timed when they come; wakes early only to stop.
  void WaitUntil(double targetMs) {
    if (stopping || NowMs() >= targetMs) return;
    itimerspec at{};
    const std::int64_t ns = epochNs + std::max<std::int64_t>(std::llround(targetMs * 1e6), 1);
    at.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &at, nullptr);
    while (!stopping && NowMs() < targetMs) {
      pollfd fds[3] = {{timerFd, POLLIN, 0}, {stopFd, POLLIN, 0}, {lineGone ? -1 : fd, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[1].revents & POLLIN) stopping = true;
      if (fds[2].revents & POLLIN) ReadInput();
      else if (fds[2].revents & (POLLHUP | POLLERR)) lineGone = true;
      if (fds[0].revents & POLLIN) {
        std::uint64_t expirations = 0;
        if (::read(timerFd, &expirations, sizeof expirations) < 0) {
          // nothing to clear
        }
      }
    }
  }

  void WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && !stopping) {
      const ssize_t n = ::write(fd, data, size);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd both[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        if (poll(both, 2, 100) > 0 && (both[1].revents & POLLIN)) stopping = true;
      } else {
        return;  // the line is gone; the master will time out
      }
    }
  }

  // Sends bytes as a UART would: the reply may start at `startModel`, and
  // each byte reaches the line one character time after the previous one
  // (the first one character time after the start). The schedule is kept
  // even when one byte went out late, as a real UART's would be.
  void SendPaced(const Bytes& wire, double startModel) {
    const double perByte = charMs();
    if (perByte == 0.0) {
      WaitUntil(startModel);
      WriteAll(wire.data(), wire.size());
      txEndModel = NowMs();
      return;
    }
    double total = 0.0, worst = 0.0;
    std::uint64_t late = 0, sent = 0;
    for (std::size_t i = 0; i < wire.size() && !stopping; ++i) {
      const double due = startModel + perByte * static_cast<double>(i + 1);
      WaitUntil(due);
      WriteAll(&wire[i], 1);
      const double error = NowMs() - due;
      total += error;
      worst = std::max(worst, error);
      if (error > perByte / 2) ++late;
      ++sent;
      txEndModel = std::max(due, NowMs());
    }
    std::lock_guard lock(mutex);
    counters.pacedBytes += sent;
    counters.totalPacingErrorMs += total;
    counters.maxPacingErrorMs = std::max(counters.maxPacingErrorMs, worst);
    counters.pacedBytesLate += late;
  }

  // Reads what the master has sent and times each byte on the modelled line.
  void ReadInput() {
    std::uint8_t buffer[4096];
    for (;;) {
      const double real = NowMs();
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      const double perByte = charMs();
      for (ssize_t i = 0; i < n; ++i) {
        ReceivedByte in{buffer[i], real, 0.0, false, 0.0};
        const bool afterPlc = txEndModel > rxTailModel;
        const double previousEnd = std::max(txEndModel, rxTailModel);
        if (perByte > 0.0) {
          in.arrival = std::max(real, rxTailModel) + perByte;
          in.gap = in.arrival - perByte - previousEnd;
          in.startsFrame = afterPlc || in.gap > perByte / 2;
        } else {
          in.arrival = real;
          in.gap = real - previousEnd;
          in.startsFrame = afterPlc || i == 0;
        }
        rxTailModel = in.arrival;
        received.push_back(in);
      }
    }
  }

  void NoteMasterFrameStart(double gap, bool opensDialogue) {
    std::lock_guard lock(mutex);
    if (gapLog.size() < kMasterFrameGapLogSize) {
      gapLog.push_back({gap, opensDialogue});
    } else {
      gapLog[gapLogNext] = {gap, opensDialogue};
    }
    gapLogNext = (gapLogNext + 1) % kMasterFrameGapLogSize;
    if (opensDialogue) return;
    auto& c = counters;
    c.minMasterFrameGapMs = c.masterFrameGaps == 0 ? gap : std::min(c.minMasterFrameGapMs, gap);
    c.maxMasterFrameGapMs = c.masterFrameGaps == 0 ? gap : std::max(c.maxMasterFrameGapMs, gap);
    ++c.masterFrameGaps;
  }

  void FlushGarbage() {
    if (garbage.empty()) return;
    Trace(lastRxReal, lastRxModel, "-> " + HexBytes(garbage) + " (drained while waiting for STX)");
    {
      std::lock_guard lock(mutex);
      counters.garbageBytes += garbage.size();
    }
    garbage.clear();
  }

  void Drop(const std::string& why) {
    Trace(lastRxReal, lastRxModel, "!! dialogue dropped: " + why + "; waiting for STX");
    phase = Phase::Idle;
    Count(&SimCounters::dialoguesDropped);
  }

  std::optional<FaultRule> FaultFor(int step, bool dataPart) {
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < rules.size() && i < selected.size(); ++i) {
      const FaultRule& rule = rules[i];
      if (!selected[i] || rule.step != step) continue;
      if (rule.function && (step == 1 || *rule.function != function)) continue;
      if (rule.kind == FaultKind::CorruptDle && !dataPart) continue;
      if (rule.kind == FaultKind::OtherBlock && !(dataPart && function == kFunctionBlockAddress)) continue;
      ++counters.faultsInjected;
      return rule;
    }
    return std::nullopt;
  }

  // Sends reply `step`: `data` is a data part (doubled on the line and closed
  // with DLE ETX) when `dataPart`, else the control bytes as they are.
  // Returns false when a fault ended the dialogue.
  bool Reply(int step, Bytes data, bool dataPart, const std::string& what) {
    const std::optional<FaultRule> fault = FaultFor(step, dataPart);
    const FaultKind kind = fault ? fault->kind : FaultKind::Delay;
    std::string note;
    if (fault && kind == FaultKind::OtherBlock) {
      ++data[6];
      note = " [fault other-block: block number " + std::to_string(data[6]) + "]";
    }
    if (fault && kind == FaultKind::WrongBytes) {
      if (dataPart) {
        data[0] = 0x01;
      } else {
        for (auto& byte : data) {
          if (byte != kDle) {
            byte = kNak;
            break;
          }
        }
      }
      note = " [fault wrong bytes]";
    }
    Bytes wire = dataPart ? Doubled(data) : data;
    if (dataPart) {
      wire.push_back(kDle);
      wire.push_back(kEtx);
    }
    if (fault && kind == FaultKind::CorruptDle) {
      std::size_t i = 0;
      while (i + 1 < wire.size() - 2 && !(wire[i] == kDle && wire[i + 1] == kDle)) i += 1;
      if (i + 1 < wire.size() - 2) {
        wire[i + 1] = 0x00;
      } else {
        wire[0] = kDle;
      }
      note = " [fault corrupt-dle]";
    }
    if (fault && kind == FaultKind::ShortReply) {
      wire.pop_back();
      note = " [fault short: last byte held back]";
    }
    // The reply may start when the byte it answers has arrived and the PLC's
    // previous byte has left.
    double start = std::max({lastRxModel, lastRxReal, txEndModel}) + options.turnaroundMs;
    if (fault && kind == FaultKind::Delay) {
      start += fault->delayMs;
      note = " [fault delay " + std::to_string(fault->delayMs) + " ms]";
    }
    if (fault && kind == FaultKind::Silent) {
      Trace(NowMs(), start, "<- nothing in place of " + what + " [fault silent]");
      Drop("fault silent at reply " + std::to_string(step));
      return false;
    }
    std::string line = "<- " + what + note;
    if (dataPart || fault) line += "; line " + HexBytes(wire);
    WaitUntil(start);
    Trace(NowMs(), start, line);
    SendPaced(wire, start);
    if (fault && kind != FaultKind::Delay) {
      Drop("after fault " + FaultKindName(kind) + " at reply " + std::to_string(step));
      return false;
    }
    return true;
  }

  void StartDialogue(double real) {
    FlushGarbage();
    Trace(real, lastRxModel, "-> STX");
    {
      std::lock_guard lock(mutex);
      ++counters.transactionsStarted;
      ++faultTransaction;
      selected.assign(rules.size(), false);
      for (std::size_t i = 0; i < rules.size(); ++i) {
        const FaultRule& rule = rules[i];
        bool pick = rule.transaction == faultTransaction || (rule.every != 0 && faultTransaction % rule.every == 0);
        if (rule.probability > 0.0) {
          const double draw = static_cast<double>(generator() >> 11) * 0x1.0p-53;
          pick = pick || draw < rule.probability;
        }
        selected[i] = pick;
      }
      changed.notify_all();
    }
    phase = Phase::Function;
    ackPosition = 0;
    Reply(1, {kDle, kAck}, false, "DLE ACK");
  }

  void Unexpected(std::uint8_t byte, double real) {
    char text[96];
    std::snprintf(text, sizeof text, "%02X unexpected while waiting for %s", byte, Awaited(phase));
    Drop(text);
    if (byte == kStx) StartDialogue(real);
  }

  // Answers a request whose payload ended with DLE EOT.
  void Request(double real) {
    Trace(payloadLastReal, payloadLastModel,
          "-> " + FunctionName(function).substr(0, 4) + " payload " + HexBytes(payload) +
              (payloadLine != payload ? " (line " + HexBytes(payloadLine) + ")" : ""));
    Trace(real, lastRxModel, "-> DLE EOT");
    bool valid = false;
    if (function == kFunctionBlockAddress) valid = payload.size() == 2;
    if (function == kFunctionReadMemory) valid = payload.size() == 4;
    if (function == kFunctionWriteMemory) valid = payload.size() >= 4 && payload.size() % 2 == 0;
    if (!valid) {
      Drop("payload of " + std::to_string(payload.size()) + " bytes does not fit function " + FunctionName(function));
      return;
    }
    if (function == kFunctionWriteMemory) {
      auto address = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
      std::lock_guard lock(mutex);
      for (std::size_t i = 2; i < payload.size(); i += 2) {
        image.SetWord(address++, static_cast<std::uint16_t>(payload[i] << 8 | payload[i + 1]));
      }
      ++counters.writesCommitted;
      changed.notify_all();
    }
    phase = Phase::AckBeforeData;
    Reply(4, {kDle, kAck, kStx}, false, "DLE ACK STX");
  }

  Bytes BlockAddressReply(std::string& what) {
    const std::uint8_t number = payload[1];
    Bytes data(13, 0x00);
    std::lock_guard lock(mutex);
    const DataBlock* block = payload[0] == 0x01 ? image.Block(number) : nullptr;
    if (block == nullptr) {
      ++counters.unknownBlocks;
      what = "0x1A data: no block " + std::to_string(number) + " (zero header)";
      return data;
    }
    data = {0x00, static_cast<std::uint8_t>(block->start >> 8), static_cast<std::uint8_t>(block->start & 0xFF),
            0x70, 0x70, 0x41, number};
    data.insert(data.end(), block->header.begin(), block->header.end());
    char text[64];
    std::snprintf(text, sizeof text, "0x1A data: DB%u at 0x%04X", number, block->start);
    what = text;
    return data;
  }

  Bytes MemoryReply(std::string& what) {
    const auto start = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
    const auto end = static_cast<std::uint16_t>(payload[2] << 8 | payload[3]);
    const std::uint32_t count = static_cast<std::uint16_t>(end - start) + 1u;
    Bytes data(5, 0x00);
    std::lock_guard lock(mutex);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint16_t word = image.Word(static_cast<std::uint16_t>(start + i));
      data.push_back(static_cast<std::uint8_t>(word >> 8));
      data.push_back(static_cast<std::uint8_t>(word & 0xFF));
    }
    char text[64];
    std::snprintf(text, sizeof text, "0x04 data: %u words 0x%04X..0x%04X", count, start, end);
    what = text;
    return data;
  }

  void Complete() {
    phase = Phase::Idle;
    std::lock_guard lock(mutex);
    ++counters.transactionsCompleted;
    if (function == kFunctionBlockAddress) ++counters.blockLookups;
    if (function == kFunctionReadMemory) ++counters.memoryReads;
    if (function == kFunctionWriteMemory) ++counters.memoryWrites;
    changed.notify_all();
  }

  // A complete DLE ACK of the master in the current phase.
  void Acknowledged(double real) {
    Trace(real, lastRxModel, "-> DLE ACK");
    switch (phase) {
      case Phase::AckBeforeSyn:
        phase = Phase::AckBeforePayload;
        Reply(3, {kSyn, kDle, kEtx}, false, "SYN DLE ETX");
        break;
      case Phase::AckBeforePayload:
        phase = Phase::Payload;
        payload.clear();
        payloadLine.clear();
        payloadDle = false;
        break;
      case Phase::AckBeforeData:
        if (function == kFunctionWriteMemory) {
          phase = Phase::FinalAck;
          Reply(5, {kDc2, kDle, kEtx}, false, "DC2 DLE ETX");
        } else {
          std::string what;
          Bytes data = function == kFunctionBlockAddress ? BlockAddressReply(what) : MemoryReply(what);
          phase = Phase::AckBeforeStx;
          Reply(5, std::move(data), true, what + " + DLE ETX");
        }
        break;
      case Phase::AckBeforeStx:
        phase = Phase::AckBeforeDc2;
        Reply(6, {kStx}, false, "STX");
        break;
      case Phase::AckBeforeDc2:
        phase = Phase::FinalAck;
        Reply(7, {kDc2, kDle, kEtx}, false, "DC2 DLE ETX");
        break;
      case Phase::FinalAck:
        Complete();
        Trace(real, lastRxModel, "== " + FunctionName(function) + " done");
        break;
      default:
        break;
    }
  }

  void PayloadByte(std::uint8_t byte, double real) {
    if (payloadDle) {
      payloadDle = false;
      if (byte == kEot) {
        Request(real);
        return;
      }
      if (byte != kDle) {
        Unexpected(byte, real);
        return;
      }
      payloadLine.push_back(kDle);
      payloadLine.push_back(kDle);
      payload.push_back(kDle);
      payloadLastReal = real;
      payloadLastModel = lastRxModel;
    } else if (byte == kDle) {
      payloadDle = true;
      return;
    } else {
      payloadLine.push_back(byte);
      payload.push_back(byte);
      payloadLastReal = real;
      payloadLastModel = lastRxModel;
    }
    if (payload.size() > kMaxPayload) Drop("payload longer than " + std::to_string(kMaxPayload) + " bytes");
  }

  void HandleByte(std::uint8_t byte, double real) {
    switch (phase) {
      case Phase::Idle:
        if (byte == kStx) {
          StartDialogue(real);
        } else {
          garbage.push_back(byte);
        }
        return;
      case Phase::Function:
        if (byte != kFunctionBlockAddress && byte != kFunctionReadMemory && byte != kFunctionWriteMemory) {
          Unexpected(byte, real);
          return;
        }
        function = byte;
        Trace(real, lastRxModel, "-> function " + FunctionName(byte));
        phase = Phase::AckBeforeSyn;
        ackPosition = 0;
        Reply(2, {kStx}, false, "STX");
        return;
      case Phase::Payload:
        PayloadByte(byte, real);
        return;
      default:
        break;
    }
    // Every other phase waits for DLE ACK.
    if (ackPosition == 0 && byte == kDle) {
      ackPosition = 1;
    } else if (ackPosition == 1 && byte == kAck) {
      ackPosition = 0;
      Acknowledged(real);
    } else {
      ackPosition = 0;
      Unexpected(byte, real);
    }
  }
};

PlcSimulator::PlcSimulator(SimOptions options, int fd, int keepOpenFd, std::string devicePath,
                           std::string slavePath, std::string link)
    : state_(std::make_unique<State>()),
      devicePath_(std::move(devicePath)),
      slavePath_(std::move(slavePath)),
      link_(std::move(link)) {
  state_->options = std::move(options);
  state_->image = state_->options.image;
  state_->rules = state_->options.faults;
  state_->generator.seed(state_->options.seed);
  state_->fd = fd;
  state_->keepOpenFd = keepOpenFd;
  state_->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->stopFd < 0) ThrowErrno("eventfd");
  state_->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (state_->timerFd < 0) ThrowErrno("timerfd_create");
  state_->thread = std::thread([this] { Serve(); });
}

PlcSimulator::~PlcSimulator() { Stop(); }

namespace {

void MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return;  // not a terminal: serve it as it is
  cfmakeraw(&settings);
  settings.c_cflag |= CREAD | CLOCAL;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &settings);
}

void SetLine(int fd, unsigned baud, const CharacterFrame& frame) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return;
  cfsetispeed(&settings, SpeedOf(baud));
  cfsetospeed(&settings, SpeedOf(baud));
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CMSPAR);
  const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  settings.c_cflag |= sizes[frame.dataBits - 5];
  if (frame.parity != 'N') settings.c_cflag |= PARENB;
  if (frame.parity == 'O' || frame.parity == 'M') settings.c_cflag |= PARODD;
  if (frame.parity == 'M' || frame.parity == 'S') settings.c_cflag |= CMSPAR;
  if (frame.stopBits == 2) settings.c_cflag |= CSTOPB;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) ThrowErrno("cannot set the line of the device");
}

}  // namespace

std::unique_ptr<PlcSimulator> PlcSimulator::StartOnPty(SimOptions options, const std::string& link) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) ThrowErrno("openpty");
  char name[64] = {};
  if (ttyname_r(slave, name, sizeof name) != 0) {
    close(master);
    close(slave);
    throw std::runtime_error("cannot name the pseudo-terminal");
  }
  // The slave stays open here so that the master never sees a hang-up when
  // the driver closes and reopens its port; raw, so nothing is echoed.
  MakeRaw(slave);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::string path = name;
  if (!link.empty()) {
    struct stat existing {};
    if (lstat(link.c_str(), &existing) == 0) {
      if (!S_ISLNK(existing.st_mode)) {
        close(master);
        close(slave);
        throw std::runtime_error("'" + link + "' exists and is not a symbolic link");
      }
      unlink(link.c_str());
    }
    if (symlink(name, link.c_str()) != 0) {
      const int saved = errno;
      close(master);
      close(slave);
      errno = saved;
      ThrowErrno("cannot make the link '" + link + "'");
    }
    path = link;
  }
  return std::unique_ptr<PlcSimulator>(new PlcSimulator(std::move(options), master, slave, path, name, link));
}

std::unique_ptr<PlcSimulator> PlcSimulator::StartOnDevice(SimOptions options, const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) ThrowErrno("cannot open '" + path + "'");
  try {
    MakeRaw(fd);
    if (options.baud != 0) SetLine(fd, options.baud, options.frame);
  } catch (...) {
    close(fd);
    throw;
  }
  return std::unique_ptr<PlcSimulator>(new PlcSimulator(std::move(options), fd, -1, path, path, ""));
}

void PlcSimulator::Serve() {
  State& s = *state_;
  // Timers of this thread fire when due, not up to 50 us later.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  if (s.options.realtime) {
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);  // may be refused: stays normal
  }
  while (!s.stopping) {
    if (!s.received.empty()) {
      const ReceivedByte in = s.received.front();
      s.received.pop_front();
      s.lastRxModel = in.arrival;
      s.lastRxReal = in.real;
      s.lastActivityReal = std::max(s.lastActivityReal, in.real);
      if (in.startsFrame) {
        const bool opensDialogue = s.phase == Phase::Idle;
        if (!opensDialogue || in.byte == kStx) s.NoteMasterFrameStart(in.gap, opensDialogue);
      }
      s.HandleByte(in.byte, in.real);
      s.lastActivityReal = std::max(s.lastActivityReal, s.NowMs());
      continue;
    }
    int timeout = -1;
    if (s.phase != Phase::Idle && s.options.dialogueTimeoutMs != 0) {
      const double left = s.lastActivityReal + s.options.dialogueTimeoutMs - s.NowMs();
      timeout = left <= 0 ? 0 : static_cast<int>(left) + 1;
    } else if (!s.garbage.empty()) {
      timeout = 20;  // report drained bytes once the line falls quiet
    }
    if (s.lineGone) timeout = timeout < 0 ? 20 : std::min(timeout, 20);
    pollfd fds[2] = {{s.lineGone ? -1 : s.fd, POLLIN, 0}, {s.stopFd, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) break;
    if (fds[0].revents & POLLIN) {
      s.ReadInput();
      continue;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      // Hang-up or error on a served device: look again a little later rather than spin.
      s.lineGone = true;
      continue;
    }
    if (s.lineGone && ready == 0) s.lineGone = false;
    if (ready == 0) {
      s.FlushGarbage();
      if (s.phase != Phase::Idle && s.NowMs() - s.lastActivityReal >= s.options.dialogueTimeoutMs) {
        s.Drop("master silent for " + std::to_string(s.options.dialogueTimeoutMs) + " ms");
      }
    }
  }
  s.stopping = true;
}

void PlcSimulator::Stop() {
  if (!state_ || !state_->thread.joinable()) return;
  const std::uint64_t one = 1;
  if (::write(state_->stopFd, &one, sizeof one) < 0) {
    // eventfd writes only fail on overflow, which cannot happen with one write
  }
  state_->thread.join();
  close(state_->fd);
  if (state_->keepOpenFd >= 0) close(state_->keepOpenFd);
  close(state_->stopFd);
  close(state_->timerFd);
  if (!link_.empty()) unlink(link_.c_str());
}

std::uint16_t PlcSimulator::ReadWord(std::uint16_t address) const {
  std::lock_guard lock(state_->mutex);
  return state_->image.Word(address);
}

std::vector<std::uint16_t> PlcSimulator::ReadWords(std::uint16_t address, std::size_t count) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i < count; ++i) words.push_back(state_->image.Word(static_cast<std::uint16_t>(address + i)));
  return words;
}

void PlcSimulator::WriteWord(std::uint16_t address, std::uint16_t value) {
  std::lock_guard lock(state_->mutex);
  state_->image.SetWord(address, value);
}

std::optional<DataBlock> PlcSimulator::Block(std::uint8_t number) const {
  std::lock_guard lock(state_->mutex);
  const DataBlock* block = state_->image.Block(number);
  return block ? std::optional<DataBlock>(*block) : std::nullopt;
}

void PlcSimulator::DefineBlock(const DataBlock& block) {
  std::lock_guard lock(state_->mutex);
  state_->image.blocks[block.number] = block;
}

void PlcSimulator::RemoveBlock(std::uint8_t number) {
  std::lock_guard lock(state_->mutex);
  state_->image.blocks.erase(number);
}

std::uint16_t PlcSimulator::ReadBlockWord(std::uint8_t number, std::uint32_t word) const {
  std::lock_guard lock(state_->mutex);
  const DataBlock* block = state_->image.Block(number);
  if (block == nullptr) throw std::out_of_range("no DB" + std::to_string(number));
  return state_->image.Word(PlcImage::AddressOf(*block, word));
}

void PlcSimulator::WriteBlockWord(std::uint8_t number, std::uint32_t word, std::uint16_t value) {
  std::lock_guard lock(state_->mutex);
  const DataBlock* block = state_->image.Block(number);
  if (block == nullptr) throw std::out_of_range("no DB" + std::to_string(number));
  state_->image.SetWord(PlcImage::AddressOf(*block, word), value);
}

PlcImage PlcSimulator::Image() const {
  std::lock_guard lock(state_->mutex);
  return state_->image;
}

void PlcSimulator::SetFaults(std::vector<FaultRule> rules, std::uint64_t seed) {
  std::lock_guard lock(state_->mutex);
  state_->rules = std::move(rules);
  state_->selected.assign(state_->rules.size(), false);
  state_->generator.seed(seed);
  state_->faultTransaction = 0;
}

SimCounters PlcSimulator::Counters() const {
  std::lock_guard lock(state_->mutex);
  return state_->counters;
}

std::vector<MasterFrameGap> PlcSimulator::MasterFrameGapLog() const {
  std::lock_guard lock(state_->mutex);
  const auto& ring = state_->gapLog;
  if (ring.size() < kMasterFrameGapLogSize) return ring;
  std::vector<MasterFrameGap> ordered(ring.begin() + static_cast<std::ptrdiff_t>(state_->gapLogNext), ring.end());
  ordered.insert(ordered.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(state_->gapLogNext));
  return ordered;
}

void PlcSimulator::ResetCounters() {
  std::lock_guard lock(state_->mutex);
  state_->counters = SimCounters{};
  state_->gapLog.clear();
  state_->gapLogNext = 0;
}

bool PlcSimulator::WaitForCompleted(std::uint64_t count, unsigned timeoutMs) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return state_->counters.transactionsCompleted >= count; });
}

}  // namespace oxak7::sim

// The serving thread: reads the master's bytes, hands them to the dialogue,
// and puts the PLC's replies on the line at the times the line model and the
// adapter model give.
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

namespace oxak7::sim {

namespace {

// Used to tell a frame start that opens a dialogue from one that is stray garbage.
constexpr std::uint8_t kStx = 0x02;

using Clock = std::chrono::steady_clock;

// Must be called right after the failing call, while errno still holds its error.
[[noreturn]] void ThrowErrno(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Only these rates map to a speed. Any other rate throws before the device settings are touched.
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

// Raw mode: no echo, no line editing and no translation of bytes. A failure to read the settings
// leaves the device as it is.
void MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) return;
  cfmakeraw(&settings);
  settings.c_cflag |= CREAD | CLOCAL;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &settings);
}

// dataBits must be 5 to 8, since it indexes `sizes`. Parity O and M set PARODD, M and S also set
// CMSPAR, and E sets only PARENB.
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

// A byte of the master, read but not yet handled.
struct ReceivedByte {
  std::uint8_t byte;
  double real;  // when it was read
  LineModel::Arrival arrival;
};

}  // namespace

// Everything for one simulator. The serving thread and the public methods share it; the members
// under `mutex` are the only ones the public methods touch.
struct PlcSimulator::State {
  explicit State(SimOptions o)
      : options(std::move(o)),
        dialogue(options.image, FaultPlan(options.faults, options.seed)),
        animator(options.animations, options.seed),
        line(options.baud, options.frame, options.turnaroundMs),
        adapter(options.adapterLatencyMs, options.adapterPacketBytes) {}

  SimOptions options;
  UniqueFd fd;
  // The slave end of a pseudo-terminal, kept open by the simulator.
  UniqueFd keepOpen;
  // An eventfd that Stop writes to, waking every poll of the serving thread.
  UniqueFd stopFd;
  // A timer set to absolute monotonic times, so WaitUntil can wake at an exact moment.
  UniqueFd timerFd;
  LinkClaim link;
  bool lineGone = false;  // hang-up on a served device: stop watching it
  std::thread thread;
  Clock::time_point epoch = Clock::now();
  // The epoch in nanoseconds, which turns "ms since the epoch" into the absolute time WaitUntil
  // gives the timer.
  std::int64_t epochNs = std::chrono::duration_cast<std::chrono::nanoseconds>(epoch.time_since_epoch()).count();

  // Shared with the callers of the public interface.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  PlcDialogue dialogue;
  SimCounters lineCounters;            // the line's fields only
  // Once full, the oldest entry is at gapLogNext.
  std::vector<MasterFrameGap> gapLog;  // ring of kMasterFrameGapLogSize
  std::size_t gapLogNext = 0;
  WordAnimator animator;
  // Set by Stop so that images read after stopping stay frozen.
  bool memoryHeld = false;  // stopped: the animations rest where they were

  // Serving thread only. Times in ms since the epoch; lastRx* belong to the
  // byte being handled.
  LineModel line;
  AdapterModel adapter;
  std::deque<ReceivedByte> received;
  double lastRxModel = -1e9;
  double lastRxReal = 0.0;
  double lastActivityReal = 0.0;
  bool stopping = false;

  double NowMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - epoch).count(); }

  // Brings the animated words up to now; the caller holds the mutex.
  void Animate() {
    // Elapsed time is floored to whole milliseconds before the animator steps.
    if (memoryHeld || animator.Empty()) return;
    const auto elapsed = std::chrono::floor<std::chrono::milliseconds>(Clock::now() - epoch);
    animator.AdvanceTo(dialogue.Image(), elapsed.count());
  }

  bool ThroughAdapter() const { return options.adapterLatencyMs > 0; }

  void Trace(double real, double model, const std::string& text) const {
    if (!options.trace) return;
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%10.3f ms | model %10.3f ms] ", real, model);
    options.trace(stamp + text);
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
    timerfd_settime(timerFd.Get(), TFD_TIMER_ABSTIME, &at, nullptr);
    // Input that arrives during the wait is read and queued with its own time stamp but not
    // handled; Serve handles it after the wait. Reading the timer clears its readiness so the next
    // poll does not return at once.
    while (!stopping && NowMs() < targetMs) {
      pollfd fds[3] = {{timerFd.Get(), POLLIN, 0}, {stopFd.Get(), POLLIN, 0}, {lineGone ? -1 : fd.Get(), POLLIN, 0}};
      // EINTR and other poll errors simply retry until the target time or a stop.
      if (poll(fds, 3, -1) < 0) continue;
      if (fds[1].revents & POLLIN) stopping = true;
      if (fds[2].revents & POLLIN) {
        ReadInput();
      } else if (fds[2].revents & (POLLHUP | POLLERR)) {
        lineGone = true;
      }
      if (fds[0].revents & POLLIN) {
        std::uint64_t expirations = 0;
        if (::read(timerFd.Get(), &expirations, sizeof expirations) < 0) {
          // nothing to clear
        }
      }
    }
  }

  // The descriptor is non-blocking. On EAGAIN the loop waits up to 100 ms for room on the line or
  // for a stop, and any other error abandons the rest of the reply.
  void WriteAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0 && !stopping) {
      const ssize_t n = ::write(fd.Get(), data, size);
      if (n > 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd both[2] = {{fd.Get(), POLLOUT, 0}, {stopFd.Get(), POLLIN, 0}};
        if (poll(both, 2, 100) > 0 && (both[1].revents & POLLIN)) stopping = true;
      } else {
        return;  // the line is gone; the master will time out
      }
    }
  }

  // Puts a reply on the line from `startMs` on: each byte leaves the PLC at
  // its character time and reaches the master when the adapter passes it
  // on. The schedule is kept even when one write went out late, as a real
  // UART's would be.
  void Send(const Bytes& bytes, double startMs) {
    // Unpaced and with no adapter, the whole reply goes out in one write at its start time.
    if (!line.Paced() && !ThroughAdapter()) {
      WaitUntil(startMs);
      WriteAll(bytes.data(), bytes.size());
      line.PlcByteSent(NowMs());
      return;
    }
    // A byte counts as late when it is more than half a character time behind its due time, or 0.5
    // ms behind when the line is unpaced.
    const double tolerance = line.Paced() ? line.CharacterMs() / 2 : 0.5;
    std::vector<double> due(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) due[i] = line.ByteDue(startMs, i);
    const std::vector<double> at = adapter.Deliver(due);
    double total = 0.0, worst = 0.0;
    std::uint64_t late = 0, sent = 0;
    for (std::size_t i = 0; i < bytes.size() && !stopping;) {
      // Bytes that reach the master at one time go in one write.
      std::size_t end = i + 1;
      while (end < bytes.size() && at[end] == at[i]) ++end;
      WaitUntil(at[i]);
      WriteAll(&bytes[i], end - i);
      const double error = NowMs() - at[i];
      total += error * static_cast<double>(end - i);
      worst = std::max(worst, error);
      if (error > tolerance) late += end - i;
      sent += end - i;
      // Through the adapter the line is busy until the group's due time. Without one, it is busy
      // until the later of the due time and the actual write.
      line.PlcByteSent(ThroughAdapter() ? due[end - 1] : std::max(due[end - 1], NowMs()));
      i = end;
    }
    // The pacing statistics are added once per reply, under the lock.
    std::lock_guard lock(mutex);
    lineCounters.pacedBytes += sent;
    lineCounters.totalPacingErrorMs += total;
    lineCounters.maxPacingErrorMs = std::max(lineCounters.maxPacingErrorMs, worst);
    lineCounters.pacedBytesLate += late;
  }

  // Reads what the master has sent and times each byte on the modelled line.
  void ReadInput() {
    // Reads until the non-blocking read returns nothing. All bytes of one read share the time it
    // began, and only the first of them is flagged as such to MasterByte.
    std::uint8_t buffer[4096];
    for (;;) {
      const double real = NowMs();
      const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) received.push_back({buffer[i], real, line.MasterByte(real, i == 0)});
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
    // A gap before an STX that opens a dialogue is logged but left out of the gap statistics.
    if (opensDialogue) return;
    auto& c = lineCounters;
    // The first counted gap sets both the minimum and the maximum.
    c.minMasterFrameGapMs = c.masterFrameGaps == 0 ? gap : std::min(c.minMasterFrameGapMs, gap);
    c.maxMasterFrameGapMs = c.masterFrameGaps == 0 ? gap : std::max(c.maxMasterFrameGapMs, gap);
    ++c.masterFrameGaps;
  }

  // Runs one step of the dialogue under the lock (it reads and writes the
  // image and counts) and carries out what it answers outside it.
  template <typename Step>
  void Dialogue(Step step) {
    // The lock covers only the dialogue step. Waits and writes happen after it is released, so the
    // public methods are not blocked while replies are paced.
    PlcActions actions;
    bool completed;
    {
      std::lock_guard lock(mutex);
      Animate();
      const std::uint64_t before = dialogue.Counters().transactionsCompleted;
      actions = step(dialogue);
      completed = dialogue.Counters().transactionsCompleted != before;
    }
    if (completed) changed.notify_all();  // what WaitForCompleted waits for
    for (const PlcAction& action : actions) {
      if (!action.reply) {
        Trace(lastRxReal, lastRxModel, action.trace);
        continue;
      }
      // Each reply is timed from the last received byte's model and real times, plus any delay the
      // fault added.
      const double start = line.ReplyStart(lastRxModel, lastRxReal, action.delayMs);
      WaitUntil(start);
      Trace(NowMs(), start, action.trace);
      Send(action.line, start);
    }
  }

  // A frame start while idle is noted only when it is an STX, so garbage frames stay out of the
  // gap log.
  void Handle(const ReceivedByte& in) {
    lastRxModel = in.arrival.at;
    lastRxReal = in.real;
    lastActivityReal = std::max(lastActivityReal, in.real);
    if (in.arrival.startsFrame) {
      bool opensDialogue;
      {
        std::lock_guard lock(mutex);
        opensDialogue = !dialogue.InDialogue();
      }
      if (!opensDialogue || in.byte == kStx) NoteMasterFrameStart(in.arrival.gap, opensDialogue);
    }
    Dialogue([&](PlcDialogue& d) { return d.Receive(in.byte); });
    // Activity is stamped again after the replies went out, so the dialogue timeout counts from
    // the end of the PLC's own reply.
    lastActivityReal = std::max(lastActivityReal, NowMs());
  }

  // Queued bytes are handled first. Only when none are left does the thread poll for input, a
  // stop, or a timeout.
  void Serve() {
    // Timers of this thread fire when due, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (options.realtime) {
      sched_param priority{};
      priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);  // may be refused: stays normal
    }
    while (!stopping) {
      if (!received.empty()) {
        const ReceivedByte in = received.front();
        received.pop_front();
        Handle(in);
        continue;
      }
      bool inDialogue, holdsGarbage;
      {
        std::lock_guard lock(mutex);
        inDialogue = dialogue.InDialogue();
        holdsGarbage = dialogue.HoldsGarbage();
      }
      int timeout = -1;
      if (inDialogue && options.dialogueTimeoutMs != 0) {
        const double left = lastActivityReal + options.dialogueTimeoutMs - NowMs();
        // Rounded up by one ms so poll does not wake just before the deadline. Example: 12.3 ms
        // left gives 13.
        timeout = left <= 0 ? 0 : static_cast<int>(left) + 1;
      } else if (holdsGarbage) {
        timeout = 20;  // report drained bytes once the line falls quiet
      }
      // After a hang-up the device is left out of the poll, and the thread looks again every 20 ms
      // instead of spinning.
      if (lineGone) timeout = timeout < 0 ? 20 : std::min(timeout, 20);
      pollfd fds[2] = {{lineGone ? -1 : fd.Get(), POLLIN, 0}, {stopFd.Get(), POLLIN, 0}};
      const int ready = poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) break;
      if (fds[1].revents & POLLIN) break;
      if (fds[0].revents & POLLIN) {
        ReadInput();
        continue;
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        // Hang-up or error on a served device: look again a little later rather than spin.
        lineGone = true;
        continue;
      }
      // A quiet timeout after a hang-up brings the device back into the poll.
      if (lineGone && ready == 0) lineGone = false;
      if (ready == 0) {
        // Each quiet timeout first reports drained garbage, then checks whether the master has
        // been silent long enough to end the dialogue.
        Dialogue([](PlcDialogue& d) { return d.FlushGarbage(); });
        if (inDialogue && options.dialogueTimeoutMs != 0 && NowMs() - lastActivityReal >= options.dialogueTimeoutMs) {
          const std::string why = "master silent for " + std::to_string(options.dialogueTimeoutMs) + " ms";
          Dialogue([&](PlcDialogue& d) { return d.Expire(why); });
        }
      }
    }
    stopping = true;
  }
};

// The descriptors and the link claim are moved into State, and stopFd and timerFd are created,
// before the thread starts. The thread gets a raw pointer to State; the destructor's Stop joins it
// before State is freed.
PlcSimulator::PlcSimulator(SimOptions options, UniqueFd fd, UniqueFd keepOpenFd, std::string devicePath,
                           std::string slavePath, LinkClaim link)
    : state_(std::make_unique<State>(std::move(options))),
      devicePath_(std::move(devicePath)),
      slavePath_(std::move(slavePath)) {
  state_->fd = std::move(fd);
  state_->keepOpen = std::move(keepOpenFd);
  state_->link = std::move(link);
  state_->stopFd = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state_->stopFd.Valid()) ThrowErrno("eventfd");
  state_->timerFd = UniqueFd(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  if (!state_->timerFd.Valid()) ThrowErrno("timerfd_create");
  state_->Animate();  // step 0 is in memory before the first byte
  state_->thread = std::thread([state = state_.get()] { state->Serve(); });
}

PlcSimulator::~PlcSimulator() { Stop(); }

namespace {

void CheckOptions(const SimOptions& options) {
  const std::string problem = CheckAnimations(options.image, options.animations);
  if (!problem.empty()) throw std::invalid_argument(problem);
}

// A free name of 11 characters in /tmp for a link to a pseudo-terminal.
std::string ShortLinkName() {
  std::random_device random;
  for (int tries = 0; tries < 32; ++tries) {
    char name[16];
    std::snprintf(name, sizeof name, "/tmp/ox%04x", static_cast<unsigned>(random() & 0xFFFF));
    struct stat status;
    // lstat, so a dangling link also counts as taken.
    if (lstat(name, &status) != 0) return name;
  }
  throw std::runtime_error("no free short link name in /tmp");
}

}  // namespace

// Options are copied for the first attempt because a second one may need them. If the device path
// is longer than the caller allows, that simulator is destroyed and a new one is started behind a
// short link in /tmp.
std::unique_ptr<PlcSimulator> PlcSimulator::StartOnPtyForPortName(SimOptions options, std::size_t maxNameLength) {
  auto simulator = StartOnPty(options);
  if (simulator->DevicePath().size() <= maxNameLength) return simulator;
  simulator.reset();
  return StartOnPty(std::move(options), ShortLinkName());
}

std::unique_ptr<PlcSimulator> PlcSimulator::StartOnPty(SimOptions options, const std::string& link) {
  // The options are checked before any descriptor is opened.
  CheckOptions(options);
  int masterFd = -1;
  int slaveFd = -1;
  if (openpty(&masterFd, &slaveFd, nullptr, nullptr, nullptr) != 0) ThrowErrno("openpty");
  UniqueFd master(masterFd);
  UniqueFd slave(slaveFd);
  char name[64] = {};
  if (ttyname_r(slave.Get(), name, sizeof name) != 0) throw std::runtime_error("cannot name the pseudo-terminal");
  // The slave stays open here so that the master never sees a hang-up when
  // the driver closes and reopens its port; raw, so nothing is echoed.
  MakeRaw(slave.Get());
  fcntl(master.Get(), F_SETFL, fcntl(master.Get(), F_GETFL) | O_NONBLOCK);
  fcntl(master.Get(), F_SETFD, FD_CLOEXEC);
  fcntl(slave.Get(), F_SETFD, FD_CLOEXEC);
  LinkClaim claim;
  // The link is claimed before the simulator exists. If the claim throws, the pseudo-terminal
  // descriptors close on the way out. DevicePath is the link when one is given, while slavePath is
  // always the terminal's real name.
  if (!link.empty()) claim = LinkClaim(link, name);
  const std::string path = link.empty() ? std::string(name) : link;
  return std::unique_ptr<PlcSimulator>(
      new PlcSimulator(std::move(options), std::move(master), std::move(slave), path, name, std::move(claim)));
}

std::unique_ptr<PlcSimulator> PlcSimulator::StartOnDevice(SimOptions options, const std::string& path) {
  CheckOptions(options);
  UniqueFd device(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!device.Valid()) ThrowErrno("cannot open '" + path + "'");
  if (!isatty(device.Get()))
    throw std::runtime_error("'" + path + "' is not a terminal (a serial device or a pseudo-terminal)");
  MakeRaw(device.Get());
  // A baud rate of 0 keeps the device's current speed and character frame.
  if (options.baud != 0) SetLine(device.Get(), options.baud, options.frame);
  return std::unique_ptr<PlcSimulator>(
      new PlcSimulator(std::move(options), std::move(device), UniqueFd(), path, path, LinkClaim()));
}

// The eventfd wakes the thread from any poll, and the join waits for it to end. The animations are
// then brought up to now and held, so later reads see a frozen image. Only after that are the
// descriptors closed and the link released. A second call skips the join.
void PlcSimulator::Stop() {
  if (!state_) return;
  if (state_->thread.joinable()) {
    const std::uint64_t one = 1;
    if (::write(state_->stopFd.Get(), &one, sizeof one) < 0) {
      // eventfd writes only fail on overflow, which cannot happen with one write
    }
    state_->thread.join();
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->Animate();
    state_->memoryHeld = true;
  }
  state_->fd.Reset();
  state_->keepOpen.Reset();
  state_->stopFd.Reset();
  state_->timerFd.Reset();
  state_->link.Release();
}

std::uint16_t PlcSimulator::ReadWord(std::uint16_t address) const {
  std::lock_guard lock(state_->mutex);
  // Animating first makes the returned value current as of this call.
  state_->Animate();
  return state_->dialogue.Image().Word(address);
}

std::vector<std::uint16_t> PlcSimulator::ReadWords(std::uint16_t address, std::size_t count) const {
  std::lock_guard lock(state_->mutex);
  state_->Animate();
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i < count; ++i) {
    words.push_back(state_->dialogue.Image().Word(static_cast<std::uint16_t>(address + i)));
  }
  return words;
}

void PlcSimulator::WriteWord(std::uint16_t address, std::uint16_t value) {
  std::lock_guard lock(state_->mutex);
  state_->Animate();
  state_->dialogue.Image().SetWord(address, value);
}

// Only the block map is read here, so no animation step is needed.
std::optional<DataBlock> PlcSimulator::Block(std::uint8_t number) const {
  std::lock_guard lock(state_->mutex);
  const DataBlock* block = state_->dialogue.Image().Block(number);
  return block ? std::optional<DataBlock>(*block) : std::nullopt;
}

void PlcSimulator::DefineBlock(const DataBlock& block) {
  std::lock_guard lock(state_->mutex);
  state_->dialogue.Image().blocks[block.number] = block;
}

void PlcSimulator::RemoveBlock(std::uint8_t number) {
  std::lock_guard lock(state_->mutex);
  state_->dialogue.Image().blocks.erase(number);
}

std::uint16_t PlcSimulator::ReadBlockWord(std::uint8_t number, std::uint32_t word) const {
  std::lock_guard lock(state_->mutex);
  state_->Animate();
  const PlcImage& image = state_->dialogue.Image();
  const DataBlock* block = image.Block(number);
  if (block == nullptr) throw std::out_of_range("no DB" + std::to_string(number));
  return image.Word(PlcImage::AddressOf(*block, word));
}

void PlcSimulator::WriteBlockWord(std::uint8_t number, std::uint32_t word, std::uint16_t value) {
  std::lock_guard lock(state_->mutex);
  state_->Animate();
  PlcImage& image = state_->dialogue.Image();
  const DataBlock* block = image.Block(number);
  if (block == nullptr) throw std::out_of_range("no DB" + std::to_string(number));
  image.SetWord(PlcImage::AddressOf(*block, word), value);
}

PlcImage PlcSimulator::Image() const {
  std::lock_guard lock(state_->mutex);
  state_->Animate();
  return state_->dialogue.Image();
}

void PlcSimulator::SetFaults(std::vector<FaultRule> rules, std::uint64_t seed) {
  std::lock_guard lock(state_->mutex);
  // Rules set here apply from the dialogue's next Reply or write check on, even in the middle of a
  // dialogue.
  state_->dialogue.Faults().Reset(std::move(rules), seed);
}

SimCounters PlcSimulator::Counters() const {
  std::lock_guard lock(state_->mutex);
  SimCounters counters = state_->lineCounters;
  // SimCounters derives from DialogueCounters. The line fields come from lineCounters and the
  // dialogue part is replaced as a whole.
  static_cast<DialogueCounters&>(counters) = state_->dialogue.Counters();
  return counters;
}

std::vector<MasterFrameGap> PlcSimulator::MasterFrameGapLog() const {
  std::lock_guard lock(state_->mutex);
  const auto& ring = state_->gapLog;
  if (ring.size() < kMasterFrameGapLogSize) return ring;
  // A full ring starts at gapLogNext, so this rotation returns entries oldest first.
  std::vector<MasterFrameGap> ordered(ring.begin() + static_cast<std::ptrdiff_t>(state_->gapLogNext), ring.end());
  ordered.insert(ordered.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(state_->gapLogNext));
  return ordered;
}

void PlcSimulator::ResetCounters() {
  std::lock_guard lock(state_->mutex);
  state_->lineCounters = SimCounters{};
  state_->dialogue.ResetCounters();
  state_->gapLog.clear();
  state_->gapLogNext = 0;
}

// `count` is compared with the total since the last ResetCounters, not with completions after this
// call. It returns true at once if that total is already reached. Dialogue notifies after each
// completed dialogue.
bool PlcSimulator::WaitForCompleted(std::uint64_t count, unsigned timeoutMs) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return state_->dialogue.Counters().transactionsCompleted >= count; });
}

}  // namespace oxak7::sim

// The timing of the modelled line, as pure arithmetic on milliseconds of the
// simulator's clock: the UART's character times in both directions, and the
// USB-serial adapter between the PLC's line and the master.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// A UART paced at `baud` (0: not paced, every character takes no time). A
// byte the master writes counts as arrived one character time after it was
// written or after the previous byte arrived, whichever is later; a reply
// may start when the last byte it answers has arrived (plus the PLC's
// turnaround) and the PLC's previous byte has left, and each of its bytes
// leaves one character time after the previous one (the first one character
// time after the reply's start).
class LineModel {
 public:
  LineModel(unsigned baud, CharacterFrame frame, double turnaroundMs);

  double CharacterMs() const { return characterMs_; }
  bool Paced() const { return characterMs_ > 0.0; }

  struct Arrival {
    double at = 0.0;           // when the byte counts as arrived
    double gap = 0.0;          // silence on the line before it
    bool startsFrame = false;  // it begins a frame of the master
  };
  // A byte of the master, read at `readMs`; `firstOfRead` when it is the
  // first byte of one read of the line (what frames an unpaced line).
  Arrival MasterByte(double readMs, bool firstOfRead);

  // When a reply may start that answers a byte arrived at `arrivedMs` and
  // read at `readMs`, `extraMs` late.
  double ReplyStart(double arrivedMs, double readMs, double extraMs) const;
  // When byte `index` of a reply started at `startMs` has left the PLC.
  double ByteDue(double startMs, std::size_t index) const {
    return startMs + characterMs_ * static_cast<double>(index + 1);
  }
  // The PLC's last byte has left at `endMs`.
  void PlcByteSent(double endMs);

 private:
  double characterMs_;
  double turnaroundMs_;
  double masterTailMs_ = -1e9;  // arrival of the master's last byte
  double plcTailMs_ = -1e9;     // end of the PLC's last byte
};

// A USB-serial adapter between the PLC's line and the master (FTDI-like):
// it holds the bytes it receives until its latency timer ticks or a packet
// of `packetBytes` fills. The timer is free-running: it counts from the
// adapter's last packet to the host, and an idle adapter sends a packet
// (with no data) at every tick, so the ticks lie `latencyMs` apart from the
// last packet on. A latency of 0 is no adapter: bytes pass as they arrive.
class AdapterModel {
 public:
  static constexpr unsigned kDefaultPacketBytes = 62;

  explicit AdapterModel(unsigned latencyMs = 0, unsigned packetBytes = kDefaultPacketBytes);

  // When the bytes of a reply, arrived at the adapter at the given times (in
  // order), reach the master. A packet that fills takes every byte it holds
  // with it, so a reply is passed on as a whole; the adapter's timer runs on
  // from one reply to the next.
  std::vector<double> Deliver(const std::vector<double>& arrivedMs);

 private:
  double latencyMs_;
  unsigned packetBytes_;
  double lastPacketMs_ = 0.0;  // the simulator's start counts as a packet
  unsigned buffered_ = 0;
  double flushMs_ = 0.0;  // when the buffered bytes go out
};

}  // namespace oxak7::sim

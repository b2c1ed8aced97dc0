// The modelled line's timing rules.
#include "line_model.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace oxak7::sim {

CharacterFrame ParseCharacterFrame(const std::string& text) {
  if (text.size() != 3 || text[0] < '5' || text[0] > '8' || std::string("NEOMS").find(text[1]) == std::string::npos ||
      (text[2] != '1' && text[2] != '2')) {
    throw std::invalid_argument("character frame '" + text + "': expected e.g. 8E1, 8N1, 7E2");
  }
  return CharacterFrame{text[0] - '0', text[1], text[2] - '0'};
}

LineModel::LineModel(unsigned baud, CharacterFrame frame, double turnaroundMs)
    : characterMs_(baud == 0 ? 0.0 : 1000.0 * frame.BitsPerCharacter() / baud), turnaroundMs_(turnaroundMs) {}

LineModel::Arrival LineModel::MasterByte(double readMs, bool firstOfRead) {
  Arrival arrival;
  const bool afterPlc = plcTailMs_ > masterTailMs_;
  const double previousEnd = std::max(plcTailMs_, masterTailMs_);
  if (Paced()) {
    arrival.at = std::max(readMs, masterTailMs_) + characterMs_;
    arrival.gap = arrival.at - characterMs_ - previousEnd;
    arrival.startsFrame = afterPlc || arrival.gap > characterMs_ / 2;
  } else {
    arrival.at = readMs;
    arrival.gap = readMs - previousEnd;
    arrival.startsFrame = afterPlc || firstOfRead;
  }
  masterTailMs_ = arrival.at;
  return arrival;
}

double LineModel::ReplyStart(double arrivedMs, double readMs, double extraMs) const {
  return std::max({arrivedMs, readMs, plcTailMs_}) + turnaroundMs_ + extraMs;
}

void LineModel::PlcByteSent(double endMs) { plcTailMs_ = std::max(plcTailMs_, endMs); }

AdapterModel::AdapterModel(unsigned latencyMs, unsigned packetBytes)
    : latencyMs_(latencyMs), packetBytes_(std::max(packetBytes, 1u)) {}

std::vector<double> AdapterModel::Deliver(const std::vector<double>& arrivedMs) {
  std::vector<double> delivered(arrivedMs);
  if (latencyMs_ <= 0.0) return delivered;
  std::size_t first = 0;  // the first byte of the packet being filled
  for (std::size_t i = 0; i < arrivedMs.size(); ++i) {
    const double arrived = arrivedMs[i];
    // A tick that passed before this byte came sent what was held.
    if (buffered_ > 0 && arrived > flushMs_) {
      lastPacketMs_ = flushMs_;
      buffered_ = 0;
    }
    if (buffered_ == 0) {
      first = i;
      // The first tick after the last packet that the byte is in time for;
      // the margin keeps a byte that lands on a tick from slipping to the next.
      const double ticks = std::ceil((arrived - lastPacketMs_) / latencyMs_ - 1e-9);
      flushMs_ = lastPacketMs_ + latencyMs_ * std::max(ticks, 1.0);
    }
    delivered[i] = flushMs_;
    if (++buffered_ == packetBytes_) {
      // A full packet goes at once, with the bytes held before this one.
      for (std::size_t j = first; j <= i; ++j) delivered[j] = arrived;
      lastPacketMs_ = arrived;
      buffered_ = 0;
    }
  }
  return delivered;
}

}  // namespace oxak7::sim

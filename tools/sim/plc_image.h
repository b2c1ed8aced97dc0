// The simulated PLC's memory: 65536 16-bit words and the data blocks that
// live in it, with the text format in which an image is loaded and dumped.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace oxak7::sim {

inline constexpr std::size_t kMemoryWords = 65536;

// A data block: its data word 0 lies at `start`; word w lies at start + w
// (modulo 65536, so a block near the top of memory wraps to address 0).
// `header` holds the block header bytes 8 to 13 that a block address reply
// carries behind 70 70 41 <number>.
struct DataBlock {
  std::uint8_t number = 0;
  std::uint16_t start = 0;
  std::uint32_t length = 0;  // words, 0 to 65536
  std::array<std::uint8_t, 6> header{};
};

// The usual header of a block: programmer id 0, library number 0 0 0, then
// the block's length in words including its five header words, high byte first.
std::array<std::uint8_t, 6> DefaultBlockHeader(std::uint32_t length);

struct PlcImage {
  std::vector<std::uint16_t> words = std::vector<std::uint16_t>(kMemoryWords, 0);
  std::map<std::uint8_t, DataBlock> blocks;

  std::uint16_t Word(std::uint16_t address) const { return words[address]; }
  void SetWord(std::uint16_t address, std::uint16_t value) { words[address] = value; }
  const DataBlock* Block(std::uint8_t number) const;
  // Address of data word w of a block (wraps modulo 65536).
  static std::uint16_t AddressOf(const DataBlock& block, std::uint32_t word) {
    return static_cast<std::uint16_t>(block.start + word);
  }
};

// The built-in image (documented in the README, section "PLC simulator").
PlcImage DefaultImage();

// Parses the text format; throws std::runtime_error naming `source` and the
// line number on the first bad line.
PlcImage ParseImage(std::istream& in, const std::string& source);
PlcImage LoadImageFile(const std::string& path);

// Writes the blocks and every non-zero word in the same text format.
void WriteImage(const PlcImage& image, std::ostream& out);
void DumpImageFile(const PlcImage& image, const std::string& path);

}  // namespace oxak7::sim

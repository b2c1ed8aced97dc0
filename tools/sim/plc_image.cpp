/*
 * Builds, parses and writes the simulated PLC's memory image. PlcImage holds a flat array of 65536
 * words and a map of data blocks; a block only maps its word numbers onto addresses, so block
 * words and plain memory words are the same storage. DefaultImage fills a built-in image.
 * ParseImage reads lines of three kinds: "M" runs of words, "DB<n> @addr len <n> [header ...]"
 * declarations, and "DB<n>.<w> =" runs, where a block must be declared on an earlier line than its
 * words. WriteImage emits those same line kinds for the blocks and every non-zero word.
 */
#include "plc_image.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace oxak7::sim {

// The length field is length + 5 cut to 16 bits. Example: 256 gives 261 = 0x0105, so the bytes are
// 00 00 00 00 01 05; 65536 gives 5.
std::array<std::uint8_t, 6> DefaultBlockHeader(std::uint32_t length) {
  const auto words = static_cast<std::uint16_t>(length + 5);
  return {0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(words >> 8), static_cast<std::uint8_t>(words & 0xFF)};
}

// The pointer refers into `blocks` and stays valid until that entry is erased.
const DataBlock* PlcImage::Block(std::uint8_t number) const {
  const auto found = blocks.find(number);
  return found == blocks.end() ? nullptr : &found->second;
}

namespace {

// Replaces any block of the same number. Its words in memory are left as they are.
void AddBlock(PlcImage& image, std::uint8_t number, std::uint16_t start, std::uint32_t length) {
  image.blocks[number] = DataBlock{number, start, length, DefaultBlockHeader(length)};
}

}  // namespace

PlcImage DefaultImage() {
  PlcImage image;
  // DB10: values that need DLE doubling on the line, then a long run whose
  // high bytes are all DLE (so a 255-word read is doubling-heavy too).
  AddBlock(image, 10, 0x1000, 256);
  const std::uint16_t db10Head[8] = {0x1010, 0x1003, 0x0310, 0x1000, 0x0001, 0x0010, 0x1234, 0xFFFF};
  for (std::uint32_t w = 0; w < 256; ++w) {
    // From word 8 on, each value is 0x1000 | w, so every high byte there is DLE.
    image.SetWord(static_cast<std::uint16_t>(0x1000 + w), w < 8 ? db10Head[w] : static_cast<std::uint16_t>(0x1000 | w));
  }
  // DB16: a block number that is itself DLE, at an address with a DLE byte,
  // and a length whose header field (11 + 5 = 0x0010) carries a DLE as well.
  AddBlock(image, 16, 0x2010, 11);
  const std::uint16_t db16Head[4] = {0x0002, 0x0003, 0x0004, 0x0006};
  for (std::uint16_t w = 0; w < 4; ++w) image.SetWord(static_cast<std::uint16_t>(0x2010 + w), db16Head[w]);
  // DB20: near the top of memory, so its words 8 to 15 wrap to 0x0000..0x0007.
  AddBlock(image, 20, 0xFFF8, 16);
  for (std::uint32_t w = 0; w < 16; ++w) {
    // AddressOf wraps: 0xFFF8 + 8 gives 0x0000.
    image.SetWord(PlcImage::AddressOf(image.blocks[20], w), static_cast<std::uint16_t>(0x2000 + w));
  }
  // DB1: an all-zero scratch block for writes.
  AddBlock(image, 1, 0x0100, 64);
  return image;
}

namespace {

[[noreturn]] void Fail(const std::string& source, unsigned line, const std::string& what) {
  throw std::runtime_error(source + ":" + std::to_string(line) + ": " + what);
}

// Decimal, or hexadecimal with a 0x prefix; no sign, no octal.
bool ParseNumber(const std::string& text, std::uint32_t max, std::uint32_t& value) {
  if (text.empty()) return false;
  int base = 10;
  std::size_t pos = 0;
  // A bare "0x" is not taken as hex. It stays decimal and then fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    pos = 2;
  }
  std::uint64_t result = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    result = result * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // The check after each digit keeps result within max (at most 2^32), so one more step of times
    // 16 plus 15 cannot overflow 64 bits.
    if (result > max) return false;
  }
  value = static_cast<std::uint32_t>(result);
  return true;
}

std::vector<std::string> Tokens(const std::string& line) {
  // Everything from the first '#' on is ignored, and the rest is split on whitespace.
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> tokens;
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

// Carries the source name and line number for error messages. It holds `source` by reference, so
// it must not outlive the string passed to ParseImage.
struct LineParser {
  const std::string& source;
  unsigned line;

  std::uint32_t Number(const std::string& text, std::uint32_t max, const char* what) const {
    std::uint32_t value = 0;
    if (!ParseNumber(text, max, value)) Fail(source, line, std::string("bad ") + what + " '" + text + "'");
    return value;
  }

  std::vector<std::uint16_t> Values(const std::vector<std::string>& tokens, std::size_t from) const {
    if (tokens.size() <= from) Fail(source, line, "no value after '='");
    std::vector<std::uint16_t> values;
    for (std::size_t i = from; i < tokens.size(); ++i) {
      values.push_back(static_cast<std::uint16_t>(Number(tokens[i], 0xFFFF, "word value")));
    }
    return values;
  }
};

void ParseLine(PlcImage& image, const std::vector<std::string>& t, const LineParser& p) {
  const std::string& head = t[0];
  if (head == "M") {
    if (t.size() < 4 || t[2] != "=") Fail(p.source, p.line, "expected 'M <address> = <value> ...'");
    auto address = static_cast<std::uint16_t>(p.Number(t[1], 0xFFFF, "address"));
    // The address wraps past 0xFFFF through its 16-bit increment.
    for (std::uint16_t value : p.Values(t, 3)) image.SetWord(address++, value);
    return;
  }
  if (head.size() < 3 || (head.compare(0, 2, "DB") != 0)) Fail(p.source, p.line, "unknown line '" + head + "'");
  const std::size_t dot = head.find('.');
  // Without a dot, substr takes everything after "DB". The number must fit in 0..255.
  const auto number = static_cast<std::uint8_t>(p.Number(head.substr(2, dot - 2), 255, "block number"));
  if (dot == std::string::npos) {
    if (t.size() < 4 || t[1].size() < 2 || t[1][0] != '@' || t[2] != "len") {
      Fail(p.source, p.line, "expected 'DB<n> @<address> len <words> [header <6 bytes>]'");
    }
    DataBlock block;
    block.number = number;
    block.start = static_cast<std::uint16_t>(p.Number(t[1].substr(1), 0xFFFF, "address"));
    // A length of up to 65536 words is accepted, i.e. the whole of memory.
    block.length = p.Number(t[3], kMemoryWords, "length");
    block.header = DefaultBlockHeader(block.length);
    if (t.size() > 4) {
      // "header" plus exactly six byte values makes 11 tokens.
      if (t[4] != "header" || t.size() != 11) Fail(p.source, p.line, "expected 'header' and 6 bytes");
      for (std::size_t i = 0; i < 6; ++i)
        block.header[i] = static_cast<std::uint8_t>(p.Number(t[5 + i], 0xFF, "header byte"));
    }
    // Declaring the same number again replaces the earlier block.
    image.blocks[number] = block;
    return;
  }
  const DataBlock* block = image.Block(number);
  if (block == nullptr) Fail(p.source, p.line, "DB" + std::to_string(number) + " is not declared above");
  if (t.size() < 3 || t[1] != "=") Fail(p.source, p.line, "expected 'DB<n>.<word> = <value> ...'");
  std::uint32_t word = p.Number(head.substr(dot + 1), 0xFFFF, "word number");
  for (std::uint16_t value : p.Values(t, 2)) {
    // Each value is checked separately. With DB16 of length 11, "DB16.10 = 1 2" stores the 1 and
    // then fails on the 2.
    if (word >= block->length)
      Fail(p.source, p.line, "word " + std::to_string(word) + " lies outside " + head.substr(0, dot));
    image.SetWord(PlcImage::AddressOf(*block, word++), value);
  }
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

// Starts from an empty image, not DefaultImage. Line numbers count blank and comment lines too.
PlcImage ParseImage(std::istream& in, const std::string& source) {
  PlcImage image;
  unsigned lineNumber = 0;
  for (std::string line; std::getline(in, line);) {
    ++lineNumber;
    const auto tokens = Tokens(line);
    if (!tokens.empty()) ParseLine(image, tokens, LineParser{source, lineNumber});
  }
  return image;
}

PlcImage LoadImageFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open image file '" + path + "'");
  return ParseImage(in, path);
}

void WriteImage(const PlcImage& image, std::ostream& out) {
  out << "# PLC image: data blocks, then every non-zero memory word\n";
  for (const auto& [number, block] : image.blocks) {
    out << "DB" << unsigned{number} << " @" << Hex(block.start, 4) << " len " << block.length;
    // The header is written only when it differs from the default for that length, so parsing the
    // output rebuilds the same header.
    if (block.header != DefaultBlockHeader(block.length)) {
      out << " header";
      for (auto byte : block.header) out << ' ' << Hex(byte, 2);
    }
    out << '\n';
  }
  // `written` marks addresses already emitted. A word covered by a block is written once under
  // that block's name and is not repeated as an M line, and a word shared by two blocks goes to
  // the lower-numbered one.
  std::vector<bool> written(kMemoryWords, false);
  // Writes runs of up to 8 consecutive words per line; a zero or already-written word ends the
  // run. Zero words are left out because a parsed image starts from all zeros. For example, DB10's
  // 256 non-zero words become 32 lines: DB10.0, DB10.8 and so on.
  auto writeRuns = [&](std::uint32_t count, auto addressOf, auto prefix) {
    std::uint32_t w = 0;
    while (w < count) {
      const std::uint16_t address = addressOf(w);
      if (written[address] || image.Word(address) == 0) {
        ++w;
        continue;
      }
      out << prefix(w) << " =";
      for (int n = 0; n < 8 && w < count; ++n, ++w) {
        const std::uint16_t a = addressOf(w);
        if (written[a] || image.Word(a) == 0) break;
        written[a] = true;
        out << ' ' << Hex(image.Word(a), 4);
      }
      out << '\n';
    }
  };
  for (const auto& entry : image.blocks) {
    const auto& block = entry.second;
    const std::string name = "DB" + std::to_string(entry.first);
    writeRuns(
        std::min<std::uint32_t>(block.length, kMemoryWords),
        [&](std::uint32_t w) { return PlcImage::AddressOf(block, w); },
        [&](std::uint32_t w) { return name + "." + std::to_string(w); });
  }
  writeRuns(
      kMemoryWords, [](std::uint32_t w) { return static_cast<std::uint16_t>(w); },
      [](std::uint32_t w) { return "M " + Hex(w, 4); });
}

void DumpImageFile(const PlcImage& image, const std::string& path) {
  std::ofstream out(path);
  if (!out) throw std::runtime_error("cannot write image file '" + path + "'");
  WriteImage(image, out);
  // The flush is checked so that a failed write is reported, not lost.
  if (!out.flush()) throw std::runtime_error("cannot write image file '" + path + "'");
}

}  // namespace oxak7::sim

// The image text format: loading, refusing bad lines, dumping and reloading.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "plc_image.h"
#include "plc_simulator.h"

namespace {

using namespace oxak7::sim;

// Reads the text as an image whose source is named "test.img", the name that the refusal messages
// in BadImageTest begin with.
PlcImage Parse(const std::string& text) {
  std::istringstream in(text);
  return ParseImage(in, "test.img");
}

TEST(ImageTest, ReadsBlocksWordsAndComments) {
  // Blank lines and text after '#' are skipped, and word values may be decimal: 4099 is 0x1003. A
  // run after "DBn.w =" fills consecutive addresses from start + w, so "DB10.0 = ..." writes
  // 0x1000 to 0x1002, and DB10.20 lands at 0x1000 + 20 = 0x1014. DB7 starts at 65534 = 0xFFFE, so
  // its word 2 passes the top of the 16-bit space.
  const PlcImage image = Parse(
      "# a comment\n"
      "\n"
      "DB10 @0x1000 len 256   # trailing comment\n"
      "DB10.20 = 0x1234\n"
      "DB10.0 = 0x1010 4099 0x0310\n"
      "DB7 @65534 len 4 header 1 2 3 4 0x05 0x06\n"
      "DB7.1 = 0xAAAA 0xBBBB\n"
      "M 0x2000 = 0x0001\n"
      "M 0x3000 = 0x0102 0x0304\n");
  ASSERT_NE(image.Block(10), nullptr);
  EXPECT_EQ(image.Block(10)->start, 0x1000);
  EXPECT_EQ(image.Block(10)->length, 256u);
  // A block declared without "header" gets the header that DefaultBlockHeader derives from its
  // length.
  EXPECT_EQ(image.Block(10)->header, DefaultBlockHeader(256));
  EXPECT_EQ(image.Word(0x1014), 0x1234);
  EXPECT_EQ(image.Word(0x1000), 0x1010);
  EXPECT_EQ(image.Word(0x1001), 0x1003);
  EXPECT_EQ(image.Word(0x1002), 0x0310);
  EXPECT_EQ(image.Block(7)->header, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(image.Word(0xFFFF), 0xAAAA) << "DB7.1 at 0xFFFF";
  EXPECT_EQ(image.Word(0x0000), 0xBBBB) << "DB7.2 wraps to 0x0000";
  EXPECT_EQ(image.Word(0x2000), 0x0001);
  EXPECT_EQ(image.Word(0x3001), 0x0304);
  const PlcImage wrapped = Parse("M 0xFFFF = 0x0102 0x0304\n");
  EXPECT_EQ(wrapped.Word(0xFFFF), 0x0102);
  EXPECT_EQ(wrapped.Word(0x0000), 0x0304) << "a run of words wraps to address 0";
}

// The last two header bytes hold the length plus 5, big-endian and cut to 16 bits: 11 + 5 =
// 0x0010, and 65536 + 5 = 0x10005 keeps 0x0005.
TEST(ImageTest, DefaultBlockHeaderCountsTheHeaderWords) {
  EXPECT_EQ(DefaultBlockHeader(11), (std::array<std::uint8_t, 6>{0, 0, 0, 0, 0x00, 0x10}));
  EXPECT_EQ(DefaultBlockHeader(65536), (std::array<std::uint8_t, 6>{0, 0, 0, 0, 0x00, 0x05}));
}

struct BadLine {
  const char* text;
  const char* message;  // part of the error, after "test.img:<line>: "
};
class BadImageTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadImageTest, NamesTheLine) {
  try {
    Parse(std::string("DB1 @0 len 4\n") + GetParam().text + "\n");
    // Reached only when parsing did not throw.
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(std::string("test.img:2: ") + GetParam().message), std::string::npos)
        << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refused, BadImageTest,
    ::testing::Values(BadLine{"DB2.0 = 1", "DB2 is not declared"}, BadLine{"DB1.4 = 1", "word 4 lies outside DB1"},
                      BadLine{"DB1.3 = 1 2", "word 4 lies outside DB1"}, BadLine{"DB256 @0 len 1", "bad block number"},
                      BadLine{"DB1 @0x10000 len 1", "bad address"}, BadLine{"DB1 @0 len 65537", "bad length"},
                      BadLine{"DB1 @0 len 2 header 1 2 3", "expected 'header'"},
                      BadLine{"M 0x10 = 0x10000", "bad word value"}, BadLine{"M 0x10 =", "expected 'M"},
                      BadLine{"M 0x10 = 010x", "bad word value"}, BadLine{"Q 1 = 2", "unknown line"},
                      BadLine{"DB1 0 len 2", "expected 'DB<n>"}));

// The dump must keep loose words, blocks that wrap past 0xFFFF, overlapping blocks and every
// header byte.
TEST(ImageTest, DumpReloadsToTheSameImage) {
  PlcImage image = DefaultImage();
  // A word outside every block has no "DBn.w" line, so it comes back as an "M" line (checked
  // below).
  image.SetWord(0x7000, 0x1234);  // outside any block
  // DB30 runs from 0xFFFE over 0xFFFF to 0x0000 and 0x0001.
  image.blocks[30] = DataBlock{30, 0xFFFE, 4, {9, 8, 7, 6, 5, 4}};
  image.SetWord(0xFFFE, 0x0001);
  image.SetWord(0x0001, 0x0002);  // DB30.3 wraps; also inside DB20's words
  std::stringstream text;
  WriteImage(image, text);
  const PlcImage again = ParseImage(text, "dump");
  EXPECT_EQ(again.words, image.words);
  ASSERT_EQ(again.blocks.size(), image.blocks.size());
  for (const auto& [number, block] : image.blocks) {
    const DataBlock* reloaded = again.Block(number);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(reloaded->start, block.start);
    EXPECT_EQ(reloaded->length, block.length);
    EXPECT_EQ(reloaded->header, block.header);
  }
  // The default image's DB10 words are written as one run from word 0, in four-digit hex.
  EXPECT_NE(text.str().find("DB10.0 = 0x1010 0x1003 0x0310 0x1000"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("M 0x7000 = 0x1234"), std::string::npos);
}

TEST(ImageTest, FilesLoadAndDump) {
  const std::string path = "sim_image_test.img";
  {
    std::ofstream out(path);
    out << "DB3 @0x0300 len 2\nDB3.1 = 0x0010\n";
  }
  PlcImage image = LoadImageFile(path);
  EXPECT_EQ(image.Word(0x0301), 0x0010);
  image.SetWord(0x0300, 0x1003);
  DumpImageFile(image, path);
  EXPECT_EQ(LoadImageFile(path).words, image.words);
  // Once the file is removed, loading it must throw.
  std::remove(path.c_str());
  EXPECT_THROW(LoadImageFile(path), std::runtime_error);
}

// The simulator serves the loaded image in place of the default, and its writes reach the image it
// hands back.
TEST(ImageTest, SimulatorServesALoadedImageAndHandsBackItsChanges) {
  SimOptions options;
  options.image = Parse("DB5 @0x0500 len 8\nDB5.2 = 0x1003\n");
  auto simulator = PlcSimulator::StartOnPty(std::move(options));
  EXPECT_EQ(simulator->ReadBlockWord(5, 2), 0x1003);
  EXPECT_FALSE(simulator->Block(10).has_value()) << "a loaded image replaces the default";
  simulator->WriteBlockWord(5, 3, 0x4242);
  // DB5 starts at 0x0500, so its word 3 is address 0x0503.
  EXPECT_EQ(simulator->Image().Word(0x0503), 0x4242);
  // DB6 is not declared in the loaded image.
  EXPECT_THROW(simulator->ReadBlockWord(6, 0), std::out_of_range);
}

}  // namespace

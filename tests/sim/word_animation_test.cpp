// Animated words: "ADDRESS=GENERATOR" (accepted and refused), whether a set
// of animations fits an image, and the animator that puts their values into
// an image, driven here by instants in ms instead of a running clock.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "plc_image.h"
#include "word_animation.h"

namespace {

using namespace oxak7::sim;

// address holds DB, word and bit, with bit -1 when the whole word is animated. Six digits read as
// DB and word, three digits each. Eight digits add two for the bit, so 01000615 is DB10.D6.15.
struct GoodAnimation {
  const char* text;
  AnimatedAddress address;
  const char* canonical;  // AnimationText of what was read
};
class GoodAnimationTest : public ::testing::TestWithParam<GoodAnimation> {};

// Checks the parsed address, then the full text with the address in capitals and the generator in
// its full form.
TEST_P(GoodAnimationTest, ReadsAddressAndGenerator) {
  const WordAnimation animation = ParseWordAnimation(GetParam().text);
  EXPECT_EQ(animation.address, GetParam().address);
  EXPECT_EQ(AnimationText(animation), GetParam().canonical);
}

INSTANTIATE_TEST_SUITE_P(
    Animations, GoodAnimationTest,
    ::testing::Values(GoodAnimation{"DB10.DW20=ramp:0:1000:10s", {10, 20, -1}, "DB10.DW20=ramp:0:1000:10s:100ms"},
                      GoodAnimation{"db10.d6.0=square:2s", {10, 6, 0}, "DB10.D6.0=square:2s:0:1"},
                      GoodAnimation{"010020=counter:1:500ms", {10, 20, -1}, "DB10.DW20=counter:1:500ms:0"},
                      GoodAnimation{"01000615=counter:1:1s", {10, 6, 15}, "DB10.D6.15=counter:1:1s:0"},
                      GoodAnimation{"DB255.DW254=walk:0:9:1:1s", {255, 254, -1}, "DB255.DW254=walk:0:9:1:1s"}));

// A refused animation and a piece that must appear anywhere in its message.
struct BadAnimation {
  const char* text;
  const char* words;  // in the message
};
class BadAnimationTest : public ::testing::TestWithParam<BadAnimation> {};

TEST_P(BadAnimationTest, NamesWhatWasExpected) {
  try {
    ParseWordAnimation(GetParam().text);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().words), std::string::npos) << error.what();
  }
}

// Generator faults are reported for the text after the first '=' only. So in the last case the
// second '=' is read as part of INTERVAL.
INSTANTIATE_TEST_SUITE_P(
    Animations, BadAnimationTest,
    ::testing::Values(
        BadAnimation{"DB10.DW20",
                     "bad animation 'DB10.DW20': expected ADDRESS=GENERATOR, e.g. "
                     "DB10.DW20=ramp:0:1000:10s or DB10.D6.0=square:2s"},
        BadAnimation{"=ramp:0:1000:10s", "bad animation '=ramp:0:1000:10s': expected ADDRESS=GENERATOR"},
        BadAnimation{"DB10.DW20=", "bad animation 'DB10.DW20=': expected ADDRESS=GENERATOR"},
        BadAnimation{"DB10.DW0-3=counter:1:1s",
                     "bad address 'DB10.DW0-3': a range cannot be animated; expected one word DBn.DWm or one bit "
                     "DBn.Dm.b"},
        BadAnimation{"DB10.DW255=counter:1:1s", "bad address 'DB10.DW255': word 255 is out of range: word 0 to 254"},
        BadAnimation{"DB10.D6.16=square:2s", "bad address 'DB10.D6.16': bit 16 is out of range: bit 0 to 15"},
        BadAnimation{"DB256.DW0=square:2s", "bad address 'DB256.DW0': DB 256 is out of range"},
        BadAnimation{"MW10=counter:1:1s", "bad address 'MW10': expected 6 or 8 digits or DBn.DWm"},
        BadAnimation{"DB10.DW 20=counter:1:1s", "bad address 'DB10.DW 20': blanks are not allowed"},
        BadAnimation{"DB10.DW20=sine:1s", "bad generator 'sine:1s': unknown kind 'sine'"},
        BadAnimation{"DB10.DW20=counter:1:1s=2", "bad generator 'counter:1:1s=2': INTERVAL '1s=2'"}));

// name becomes the test's name. problem is the exact text CheckAnimations must return.
struct Fit {
  const char* name;
  std::vector<const char*> animations;
  const char* problem;  // "" when they fit
};
class FitTest : public ::testing::TestWithParam<Fit> {};

TEST_P(FitTest, AgainstTheBuiltInImage) {
  std::vector<WordAnimation> animations;
  for (const char* text : GetParam().animations) animations.push_back(ParseWordAnimation(text));
  EXPECT_EQ(CheckAnimations(DefaultImage(), animations), GetParam().problem);
}

// A word and any of its bits count as the same target. The message names the earlier animation
// first, and an unrelated animation in between does not matter. DB16 in the built-in image holds
// words 0 to 10.
INSTANTIATE_TEST_SUITE_P(
    Animations, FitTest,
    ::testing::Values(
        Fit{"none", {}, ""},
        Fit{"two_bits_and_another_word", {"DB10.D6.0=square:2s", "DB10.D6.1=square:4s", "DB10.DW7=counter:1:1s"}, ""},
        Fit{"last_word_of_a_block", {"DB16.DW10=counter:1:1s"}, ""},
        Fit{"block_missing", {"DB99.DW0=counter:1:1s"}, "cannot animate DB99.DW0: the image holds no DB99"},
        Fit{"past_the_block", {"DB16.DW11=counter:1:1s"}, "cannot animate DB16.DW11: DB16 holds words 0 to 10"},
        Fit{"same_word_twice",
            {"DB10.DW20=counter:1:1s", "DB10.DW20=square:2s"},
            "cannot animate DB10.DW20 twice: DB10.DW20=counter:1:1s:0 and DB10.DW20=square:2s:0:1"},
        Fit{"word_and_its_bit",
            {"DB10.DW6=counter:1:1s", "DB10.D6.3=square:2s"},
            "cannot animate DB10.D6.3 twice: DB10.DW6=counter:1:1s:0 and DB10.D6.3=square:2s:0:1"},
        Fit{"same_bit_twice",
            {"DB10.D6.3=square:2s", "DB1.DW0=square:2s", "DB10.D6.3=square:4s"},
            "cannot animate DB10.D6.3 twice: DB10.D6.3=square:2s:0:1 and DB10.D6.3=square:4s:0:1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A block that is present but has a word count of 0 is refused with its own message, not the one
// for words past the end.
TEST(FitTest, ABlockOfNoWordsHoldsNone) {
  PlcImage image;
  image.blocks[3] = DataBlock{3, 0x0300, 0, DefaultBlockHeader(0)};
  EXPECT_EQ(CheckAnimations(image, {ParseWordAnimation("DB3.DW0=counter:1:1s")}),
            "cannot animate DB3.DW0: DB3 holds no words");
}

// Parses each text in order and throws on the first bad one.
std::vector<WordAnimation> Animations(const std::vector<const char*>& texts) {
  std::vector<WordAnimation> animations;
  for (const char* text : texts) animations.push_back(ParseWordAnimation(text));
  return animations;
}

// DB10 lies at 0x1000 in the built-in image; its word 6 holds 0x1234.
constexpr std::uint16_t kDb10Word20 = 0x1014;
// A word's memory address is the block's base plus the word number: 0x1000 + 20 = 0x1014 and
// 0x1000 + 6 = 0x1006.
constexpr std::uint16_t kDb10Word6 = 0x1006;

// AdvanceTo writes only when the step in force changes. The value comes from the step number, so
// jumping from 250 to 1000 ms gives the counter 10 at once. Going back in time is ignored.
TEST(WordAnimatorTest, WritesStepZeroAtOnceThenEachNewStep) {
  PlcImage image = DefaultImage();
  WordAnimator animator(Animations({"DB10.DW20=counter:1:100ms", "DB10.D6.0=square:200ms"}), 1);
  animator.AdvanceTo(image, 0);
  EXPECT_EQ(image.Word(kDb10Word20), 0) << "the built-in 0x1014 is replaced by step 0";
  EXPECT_EQ(image.Word(kDb10Word6), 0x1234) << "bit 0 is low in the first half";
  animator.AdvanceTo(image, 99);
  EXPECT_EQ(image.Word(kDb10Word20), 0);
  animator.AdvanceTo(image, 100);
  EXPECT_EQ(image.Word(kDb10Word20), 1);
  EXPECT_EQ(image.Word(kDb10Word6), 0x1235) << "only bit 0 changes";
  animator.AdvanceTo(image, 250);
  EXPECT_EQ(image.Word(kDb10Word20), 2);
  EXPECT_EQ(image.Word(kDb10Word6), 0x1234);
  animator.AdvanceTo(image, 1000);
  EXPECT_EQ(image.Word(kDb10Word20), 10) << "steps not looked at are skipped, the count is not";
  animator.AdvanceTo(image, 500);
  EXPECT_EQ(image.Word(kDb10Word20), 10) << "an earlier instant changes nothing";
}

// A word written between steps is left alone until the next step. A bit animation then sets only
// its own bit and keeps the other 15 bits as written, so 0xFFF0 stays as it is (bit 0 low) and
// becomes 0xFFF1 at step 3.
TEST(WordAnimatorTest, AWriteStaysUntilTheNextStep) {
  PlcImage image = DefaultImage();
  WordAnimator animator(Animations({"DB10.DW20=counter:1:100ms", "DB10.D6.0=square:200ms"}), 1);
  animator.AdvanceTo(image, 100);
  image.SetWord(kDb10Word20, 0xBEEF);  // as the master writes it, at 150 ms
  image.SetWord(kDb10Word6, 0xFFF0);
  animator.AdvanceTo(image, 150);
  animator.AdvanceTo(image, 199);
  EXPECT_EQ(image.Word(kDb10Word20), 0xBEEF);
  EXPECT_EQ(image.Word(kDb10Word6), 0xFFF0);
  animator.AdvanceTo(image, 200);
  EXPECT_EQ(image.Word(kDb10Word20), 2) << "the next step overwrites the written word";
  EXPECT_EQ(image.Word(kDb10Word6), 0xFFF0) << "bit 0 low again; the written other bits stay";
  animator.AdvanceTo(image, 300);
  EXPECT_EQ(image.Word(kDb10Word6), 0xFFF1);
}

// Only bit 0 of the generator's value is used. Square 2/3 therefore clears or sets bit 4, which is
// set in 0x1234, and the counter's 0/1 drives bit 15.
TEST(WordAnimatorTest, ABitTakesTheValuesLowestBit) {
  PlcImage image = DefaultImage();
  WordAnimator animator(Animations({"DB10.D6.15=counter:1:10ms:0", "DB10.D6.4=square:20ms:2:3"}), 1);
  animator.AdvanceTo(image, 0);
  EXPECT_EQ(image.Word(kDb10Word6), 0x1224) << "bit 15 from 0 (already low), bit 4 from 2 (cleared)";
  animator.AdvanceTo(image, 10);
  EXPECT_EQ(image.Word(kDb10Word6), 0x9234) << "bit 15 from 1, bit 4 from 3";
  animator.AdvanceTo(image, 20);
  EXPECT_EQ(image.Word(kDb10Word6), 0x1224);
}

// 0xFFF8 + 9 wraps past 0xFFFF to 0x0001. With 3 steps of the default 100ms the ramp gives -100, 0
// and 100, written as 0xFF9C, 0 and 0x64.
TEST(WordAnimatorTest, WordsOfABlockThatWrapsAndNegativeValues) {
  PlcImage image = DefaultImage();
  // DB20 lies at 0xFFF8: its word 9 is memory word 0x0001.
  WordAnimator animator(Animations({"DB20.DW9=ramp:-100:100:300ms"}), 1);
  animator.AdvanceTo(image, 0);
  EXPECT_EQ(image.Word(0x0001), 0xFF9C);
  animator.AdvanceTo(image, 100);
  EXPECT_EQ(image.Word(0x0001), 0x0000);
  animator.AdvanceTo(image, 200);
  EXPECT_EQ(image.Word(0x0001), 0x0064);
}

// At 10 ms the counter is still in step 0, but the value is written once the block exists. A write
// passed over for a missing block is therefore tried again on a later AdvanceTo.
TEST(WordAnimatorTest, ABlockMissingFromTheImageIsPassedOver) {
  PlcImage image;
  WordAnimator animator(Animations({"DB5.DW1=counter:1:100ms:7"}), 1);
  animator.AdvanceTo(image, 0);
  EXPECT_EQ(image.words, PlcImage().words) << "nothing written";
  image.blocks[5] = DataBlock{5, 0x0500, 4, DefaultBlockHeader(4)};
  animator.AdvanceTo(image, 10);
  EXPECT_EQ(image.Word(0x0501), 7) << "written once the block is there";
}

// The words a set of walks puts into the built-in image at 0, 100, ... ms.
std::vector<std::vector<std::uint16_t>> WalkRun(std::uint64_t seed) {
  // Samples 201 instants, one per walk step, and keeps both animated words at each.
  PlcImage image = DefaultImage();
  WordAnimator animator(Animations({"DB10.DW20=walk:0:1000:7:100ms", "DB10.DW21=walk:0:1000:7:100ms"}), seed);
  std::vector<std::vector<std::uint16_t>> run;
  for (std::int64_t ms = 0; ms <= 20000; ms += 100) {
    animator.AdvanceTo(image, ms);
    run.push_back({image.Word(kDb10Word20), image.Word(kDb10Word20 + 1)});
  }
  return run;
}

// AnimationRandomKey combines the seed with the address, so each address walks on its own key.
// Sample 150, at 15000 ms, is walk step 150.
TEST(WordAnimatorTest, WalksAreTheSameForTheSameSeed) {
  const auto run = WalkRun(7);
  EXPECT_EQ(WalkRun(7), run);
  EXPECT_NE(WalkRun(8), run) << "another seed, another walk";
  std::size_t apart = 0;
  for (const auto& words : run) apart += words[0] != words[1] ? 1 : 0;
  EXPECT_GT(apart, run.size() / 2) << "two addresses walk apart under one seed";
  const ValueGenerator walk = ParseValueGenerator("walk:0:1000:7:100ms");
  EXPECT_EQ(run[150][0], ValueAtStep(walk, 150, AnimationRandomKey(7, {10, 20, -1})))
      << "the animator's walk is the generator's walk under the address's key";
}

// With no animations, AdvanceTo leaves every word as it was.
TEST(WordAnimatorTest, WithoutAnimationsNothingChanges) {
  PlcImage image = DefaultImage();
  WordAnimator animator({}, 1);
  EXPECT_TRUE(animator.Empty());
  animator.AdvanceTo(image, 0);
  animator.AdvanceTo(image, 1'000'000);
  EXPECT_EQ(image.words, DefaultImage().words);
}

}  // namespace

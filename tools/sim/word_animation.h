// Animated words: data words or bits of the simulated PLC that a value
// generator (value_generator.h) drives as time goes on, e.g.
// "DB10.DW20=ramp:0:1000:10s" or "DB10.D6.0=square:2s".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plc_image.h"
#include "value_generator.h"

namespace oxak7::sim {

// Word `word` of data block `block`, or one bit of it (0 is the lowest).
struct AnimatedAddress {
  std::uint8_t block = 0;
  std::uint32_t word = 0;
  int bit = -1;  // -1: the whole word
  friend bool operator==(const AnimatedAddress&, const AnimatedAddress&) = default;
};

struct WordAnimation {
  AnimatedAddress address;
  ValueGenerator generator;
};

// A word "DBn.DWm" or a bit "DBn.Dm.b" as the other tools write them (also
// their 6 and 8 digit forms); throws std::invalid_argument naming what was
// expected.
AnimatedAddress ParseAnimatedAddress(std::string_view text);
// "ADDRESS=GENERATOR"; throws std::invalid_argument naming what was expected.
WordAnimation ParseWordAnimation(std::string_view text);
// "DB10.DW20", "DB10.D6.0".
std::string AddressText(const AnimatedAddress& address);
// "DB10.DW20=ramp:0:1000:10s:100ms".
std::string AnimationText(const WordAnimation& animation);

// Why the animations do not fit the image ("" when they do): a block the
// image does not hold, a word past a block's end, or two animations of one
// word (the whole word and a bit of it, or one bit twice; two bits of one
// word are fine).
std::string CheckAnimations(const PlcImage& image, const std::vector<WordAnimation>& animations);

// The key from which a walk of this address draws its moves under `seed`:
// walks of different addresses move apart.
std::uint64_t AnimationRandomKey(std::uint64_t seed, const AnimatedAddress& address);

// Puts the generators' values into an image as time goes on. Each animation
// is written when it has not been yet, and then whenever its step has
// changed since it was last written; in between, whatever the master wrote
// into the word stays. A word takes the value as a 16-bit word, a bit takes
// the value's lowest bit (the other bits of its word stay). An animation
// whose block the image does not hold (or not that far) is passed over.
class WordAnimator {
 public:
  WordAnimator() = default;
  WordAnimator(const std::vector<WordAnimation>& animations, std::uint64_t seed);

  // Brings every animation to the step in force `elapsedMs` after the start
  // (times go forward only; an earlier one changes nothing).
  void AdvanceTo(PlcImage& image, std::int64_t elapsedMs);
  bool Empty() const { return running_.empty(); }

 private:
  struct Running {
    WordAnimation animation;
    std::uint64_t randomKey = 0;
    GeneratorPosition position;
    bool written = false;
    std::uint64_t writtenStep = 0;
  };
  std::vector<Running> running_;
};

}  // namespace oxak7::sim

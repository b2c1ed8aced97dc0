/*
 * Turns "ADDRESS=GENERATOR" text into WordAnimation values, writes them back as text, and checks
 * them against a PlcImage. For each animation, WordAnimator keeps a random key from the seed and
 * address, the generator's current position and the last step it wrote. Each AdvanceTo call moves
 * every position to the step for the elapsed time. It writes into the image only when that step
 * has not yet been written.
 */
#include "word_animation.h"

#include <stdexcept>

#include "s5data/address.h"

namespace oxak7::sim {

namespace {

constexpr std::string_view kAnimationForm = "ADDRESS=GENERATOR, e.g. DB10.DW20=ramp:0:1000:10s or DB10.D6.0=square:2s";

// Two animations of one word collide unless both are different bits of it.
bool Collide(const AnimatedAddress& a, const AnimatedAddress& b) {
  // Example: DB10.DW20 and DB10.D20.3 collide, as do two animations of DB10.D20.3, while
  // DB10.D20.3 and DB10.D20.4 do not.
  if (a.block != b.block || a.word != b.word) return false;
  return a.bit < 0 || b.bit < 0 || a.bit == b.bit;
}

}  // namespace

AnimatedAddress ParseAnimatedAddress(std::string_view text) {
  const auto parsed = s5data::ParseAddress(text);
  if (!parsed.ok()) throw std::invalid_argument("bad address '" + std::string(text) + "': " + parsed.error);
  if (parsed.value.IsRange()) {
    throw std::invalid_argument("bad address '" + std::string(text) +
                                "': a range cannot be animated; expected one word DBn.DWm or one bit DBn.Dm.b");
  }
  return AnimatedAddress{static_cast<std::uint8_t>(parsed.value.db), static_cast<std::uint32_t>(parsed.value.word),
                         parsed.value.bit};
}

WordAnimation ParseWordAnimation(std::string_view text) {
  const auto equals = text.find('=');
  // The split is at the first '=', and an empty address or generator is refused before either side
  // is parsed.
  if (equals == std::string_view::npos || equals == 0 || equals + 1 == text.size()) {
    throw std::invalid_argument("bad animation '" + std::string(text) + "': expected " + std::string(kAnimationForm));
  }
  return WordAnimation{ParseAnimatedAddress(text.substr(0, equals)), ParseValueGenerator(text.substr(equals + 1))};
}

std::string AddressText(const AnimatedAddress& address) {
  return s5data::FriendlyText(
      s5data::Address{address.block, static_cast<int>(address.word), address.bit < 0 ? -1 : address.bit, 1});
}

std::string AnimationText(const WordAnimation& animation) {
  return AddressText(animation.address) + "=" + GeneratorText(animation.generator);
}

std::string CheckAnimations(const PlcImage& image, const std::vector<WordAnimation>& animations) {
  for (std::size_t i = 0; i < animations.size(); ++i) {
    const AnimatedAddress& address = animations[i].address;
    const DataBlock* block = image.Block(address.block);
    const std::string name = "DB" + std::to_string(address.block);
    if (block == nullptr) return "cannot animate " + AddressText(address) + ": the image holds no " + name;
    if (address.word >= block->length) {
      return "cannot animate " + AddressText(address) + ": " + name +
             (block->length == 0 ? " holds no words" : " holds words 0 to " + std::to_string(block->length - 1));
    }
    // Each animation is compared with every earlier one, so only the first problem is reported,
    // and a collision names the earlier animation first.
    for (std::size_t j = 0; j < i; ++j) {
      if (Collide(animations[j].address, address)) {
        return "cannot animate " + AddressText(address) + " twice: " + AnimationText(animations[j]) + " and " +
               AnimationText(animations[i]);
      }
    }
  }
  return {};
}

std::uint64_t AnimationRandomKey(std::uint64_t seed, const AnimatedAddress& address) {
  // The bit is stored plus one so that a whole word (-1) and bit 0 give different keys.
  const std::uint64_t where = std::uint64_t{address.block} << 32 | std::uint64_t{address.word} << 8 |
                              static_cast<std::uint64_t>(address.bit + 1);
  return seed * 0xD1B54A32D192ED03ULL ^ where * 0x9E3779B97F4A7C15ULL;
}

WordAnimator::WordAnimator(const std::vector<WordAnimation>& animations, std::uint64_t seed) {
  for (const auto& animation : animations) {
    Running running;
    running.randomKey = AnimationRandomKey(seed, animation.address);
    running.position = FirstPosition(animation.generator);
    running.animation = animation;
    running_.push_back(running);
  }
}

void WordAnimator::AdvanceTo(PlcImage& image, std::int64_t elapsedMs) {
  for (Running& r : running_) {
    AdvancePosition(r.position, r.animation.generator, StepAt(r.animation.generator, elapsedMs), r.randomKey);
    // Skipping a step already written leaves in place any value the master put into the word since
    // then.
    if (r.written && r.writtenStep == r.position.step) continue;
    const AnimatedAddress& target = r.animation.address;
    const DataBlock* block = image.Block(target.block);
    // An address the image does not hold does not set written, so it is tried again on each later
    // call.
    if (block == nullptr || target.word >= block->length) continue;
    const std::uint16_t address = PlcImage::AddressOf(*block, target.word);
    std::uint16_t word = WordOf(r.position.value);
    if (target.bit >= 0) {
      const auto mask = static_cast<std::uint16_t>(1u << target.bit);
      const std::uint16_t old = image.Word(address);
      // Only the value's lowest bit counts: a 0/1 square on bit 3 sets 0x0008 in odd steps and
      // clears it in even ones, keeping the other 15 bits as the image holds them.
      word = static_cast<std::uint16_t>((r.position.value & 1) != 0 ? old | mask : old & ~mask);
    }
    image.SetWord(address, word);
    r.written = true;
    r.writtenStep = r.position.step;
  }
}

}  // namespace oxak7::sim

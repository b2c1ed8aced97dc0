/*
 * Pads a short address text with blanks to nine characters so that positions 6 and 7 always exist
 * before they are tested.
 */
#include "gate.h"

namespace oxak7::cli {

bool NamesBit(const std::string& addressText) {
  std::string padded = addressText;
  if (padded.size() < 9) padded.resize(9, ' ');
  return !(padded[6] == ' ' && padded[7] == ' ');
}

}  // namespace oxak7::cli

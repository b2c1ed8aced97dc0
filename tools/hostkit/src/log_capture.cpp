// What both platforms share of the capture: the fixed table of lines.
#include <cstdio>
#include <cstring>

#include "log_capture_lock.h"
#include "oxak7/hostkit/log_capture.h"

namespace oxak7::hostkit {

// Example: level 8 and text "OXAK7> ok" give "[8] OXAK7> ok". Sixteen bytes hold any int and the
// brackets.
std::string FormatLine(const LogLine& line) {
  char level[16];
  std::snprintf(level, sizeof level, "[%d] ", line.level);
  return level + line.text;
}

// Every slot is allocated here, so the noexcept Append never allocates.
LogCapture::LogCapture(std::size_t capacity) : lock_(std::make_unique<Lock>()), capacity_(capacity), slots_(capacity) {}

LogCapture::~LogCapture() = default;

void LogCapture::Append(int level, const char* text) noexcept {
  Guard guard(*lock_);
  // total_ counts every line, including the ones dropped once the table is full.
  ++total_;
  // When full, new lines are dropped and the first ones are kept. Example: with capacity 2, three
  // appends give Count 2 and Total 3.
  if (count_ == capacity_) return;
  Slot& slot = slots_[count_++];
  slot.level = level;
  // Longer text is cut to kLineSize - 1 characters, and the last byte is always set to the
  // terminator.
  std::strncpy(slot.text, text, kLineSize - 1);
  slot.text[kLineSize - 1] = '\0';
}

void LogCapture::Clear() {
  Guard guard(*lock_);
  // Only the kept lines are cleared. Total still counts them.
  count_ = 0;
}

std::size_t LogCapture::Count() const {
  Guard guard(*lock_);
  return count_;
}

std::size_t LogCapture::Total() const {
  Guard guard(*lock_);
  return total_;
}

std::vector<LogLine> LogCapture::Lines() const {
  Guard guard(*lock_);
  std::vector<LogLine> lines;
  lines.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) lines.push_back({slots_[i].level, slots_[i].text});
  return lines;
}

// Copies and clears the lines under one lock, so no line appended in between is lost or returned
// twice.
std::vector<LogLine> LogCapture::Take() {
  Guard guard(*lock_);
  std::vector<LogLine> lines;
  lines.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) lines.push_back({slots_[i].level, slots_[i].text});
  count_ = 0;
  return lines;
}

// A negative level matches lines of any level. The match works on a snapshot from Lines, so the
// lock is not held while comparing.
int LogCapture::CountLines(const std::string& text, int level) const {
  int count = 0;
  for (const auto& line : Lines()) {
    if (line.text == text && (level < 0 || line.level == level)) ++count;
  }
  return count;
}

int LogCapture::CountContaining(const std::string& fragment) const {
  int count = 0;
  for (const auto& line : Lines()) {
    if (line.text.find(fragment) != std::string::npos) ++count;
  }
  return count;
}

std::string LogCapture::Dump() const {
  std::string dump;
  for (const auto& line : Lines()) dump += FormatLine(line) + "\n";
  return dump;
}

}  // namespace oxak7::hostkit

#include "address_text.h"

#include "host_log.h"

namespace oxak7 {
namespace {

// Positions that carry the address; the bit number may take one more.
constexpr int kCheckedPositions = 8;
constexpr int kFilledLength = 9;

constexpr const char* kAllowedAt[kCheckedPositions] = {
    "012", "0123456789",  "0123456789",  // data block number
    "012", "0123456789",  "0123456789",  // word address
    "01 ", "0123456789 ",                // bit number or blanks
};

constexpr std::int32_t kHighestDbNumber = 255;
constexpr std::int32_t kHighestWordAddress = 254;
constexpr std::int32_t kHighestBitNumber = 15;

// The host's text, cut to kAddressTextLimit characters and terminated.
// Positions past its end read as blanks up to kFilledLength.
struct LocalText {
    char chars[kAddressTextLimit + 1];
    int length;

    char At(int position) const { return position < length ? chars[position] : ' '; }
};

LocalText CopyBounded(const char* text) {
    LocalText local{};
    int length = 0;
    while (length < kAddressTextLimit && text[length] != '\0') {
        local.chars[length] = text[length];
        ++length;
    }
    local.chars[length] = '\0';
    local.length = length;
    return local;
}

// A set never matches the terminator, so a NUL byte is never allowed.
bool InSet(const char* set, char c) {
    for (; *set != '\0'; ++set) {
        if (*set == c) return true;
    }
    return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitValue(char c) { return c - '0'; }

// Returns the first position whose character is not allowed, or -1.
int FirstIllegalPosition(const LocalText& text) {
    for (int position = 0; position < kCheckedPositions; ++position) {
        if (!InSet(kAllowedAt[position], text.At(position))) return position;
    }
    return -1;
}

// Three positions that the character check has found to be digits.
std::int32_t ThreeDigits(const LocalText& text, int first) {
    return DigitValue(text.At(first)) * 100 + DigitValue(text.At(first + 1)) * 10 + DigitValue(text.At(first + 2));
}

// An unsigned number of at most two digits from position 6, blanks before
// the first digit skipped. Called only when position 6 or 7 holds a digit,
// so the skipping never passes position 7.
std::int32_t BitDigits(const LocalText& text) {
    int position = 6;
    while (text.At(position) == ' ') ++position;
    std::int32_t value = 0;
    for (int taken = 0; taken < 2 && IsDigit(text.At(position)); ++taken, ++position) {
        value = value * 10 + DigitValue(text.At(position));
    }
    return value;
}

}  // namespace

std::int32_t Parse(GateAddress& address) {
    static_assert(kFilledLength <= kAddressTextLimit);
    const LocalText text = CopyBounded(address.text);

    const int illegal = FirstIllegalPosition(text);
    if (illegal >= 0) {
        err(kLogTrace, "OXAK7> Parse() Illegal character %d in '%s'", illegal, text.chars);
        return kParseRefused;
    }
    address.fixed48 = kGateFixed48;
    address.fixed16 = kGateFixed16;

    const std::int32_t dbNumber = ThreeDigits(text, 0);
    if (dbNumber > kHighestDbNumber) {
        err(kLogTrace, "OXAK7> Parse() Illegal DB number");
        return kParseRefused;
    }
    address.dbNumber = dbNumber;

    const std::int32_t wordAddress = ThreeDigits(text, 3);
    if (wordAddress > kHighestWordAddress) {
        err(kLogTrace, "OXAK7> Parse() Illegal nibble address");
        return kParseRefused;
    }
    address.wordAddress = wordAddress;

    if (text.At(6) == ' ' && text.At(7) == ' ') {
        address.bitNumber = kWholeWord;
        return kParseAccepted;
    }
    const std::int32_t bitNumber = BitDigits(text);
    if (bitNumber > kHighestBitNumber) {
        err(kLogTrace, "OXAK7> Parse() Illegal bitnumber");
        return kParseRefused;
    }
    address.bitNumber = bitNumber;
    return kParseAccepted;
}

}  // namespace oxak7

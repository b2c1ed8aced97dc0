// The S5 value texts and numbers of the shared data library with any input:
// a user's text for each format, any words a PLC may hold, any number a
// gateway may be asked to write, any scale. Checked: a text that is taken
// gives the format's number of words, and the words show as a text that
// reads back as the same words (KT and KZ without the bits outside their
// value; KG as the same value within its 7 shown digits); a number that is
// taken shows again within its format's step; a number for people has at
// most the digits asked for, an exponent only outside 0.0001 to 10^7 and no
// trailing zeros, and reads back within its rounding.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_platform.h"
#include "s5data/format.h"
#include "s5data/kg_float.h"

namespace s5 = oxak7::s5data;
using Words = std::vector<std::uint16_t>;

namespace {

bool ReadsAsDouble(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// The words as the format's value sees them: a timer's bits 14 and 15 and a
// counter's bits 12 to 15 are no part of it.
Words ValueBits(s5::Format format, Words words) {
    if (format == s5::Format::KT) words[0] &= 0x3FFF;
    if (format == s5::Format::KZ) words[0] &= 0x0FFF;
    return words;
}

double KgValue(const Words& words) { return s5::KgDecode(s5::KgWords{words[0], words[1]}); }

// A KG text stands for the value it was made from within 7 digits.
bool NearKg(double shown, double value) { return std::fabs(shown - value) <= std::fabs(value) * 1e-6; }

// The significant digits of a text: without leading zeros, and without the
// trailing zeros of a whole number written out (1234500).
int SignificantDigits(const std::string& text) {
    const std::string mantissa = text.substr(0, text.find('e'));
    std::string digits;
    for (const char c : mantissa) {
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    }
    if (mantissa.find('.') == std::string::npos) {
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
    }
    return static_cast<int>(digits.size());
}

void CheckDecimalText(double value, int digits) {
    const std::string text = s5::DecimalText(value, digits);
    if (!std::isfinite(value)) {
        FUZZ_CHECK(text == (std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf"));
        return;
    }
    FUZZ_CHECK(SignificantDigits(text) <= digits);
    const std::string mantissa = text.substr(0, text.find('e'));
    if (mantissa.find('.') != std::string::npos) FUZZ_CHECK(mantissa.back() != '0' && mantissa.back() != '.');
    // Rounded up past the largest double, a text reads as no double: "2e+308".
    if (std::fabs(value) > 1e307) return;
    double back = 0;
    FUZZ_CHECK(ReadsAsDouble(text, back));
    // Half a unit of the last digit shown, and reading the text back rounds
    // once more, to the nearest double (at 15 to 17 digits that is no longer
    // lost in the first).
    FUZZ_CHECK(std::fabs(back - value) <=
               std::fabs(value) * (0.5 * std::pow(10.0, 1 - digits) + std::numeric_limits<double>::epsilon()));
    const double magnitude = std::fabs(back);
    const bool positional = text.find('e') == std::string::npos;
    FUZZ_CHECK(positional == (magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e7)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto formats = s5::AllFormats();
    const s5::Format format = formats[data[0] % formats.size()];
    const int words = s5::WordCount(format);
    const std::uint8_t mode = data[1] % 4;
    data += 2;
    size -= 2;

    if (mode == 0) {  // a user's text
        const std::string_view text(reinterpret_cast<const char*>(data), size);
        const auto parsed = s5::TextToWords(format, text);
        if (!parsed.ok()) {
            FUZZ_CHECK(!parsed.error.empty());
            return 0;
        }
        FUZZ_CHECK(parsed.value.size() == static_cast<std::size_t>(words));
        const auto shown = s5::WordsToText(format, parsed.value);
        FUZZ_CHECK(shown.ok());
        const auto back = s5::TextToWords(format, shown.value);
        FUZZ_CHECK(back.ok());
        if (format == s5::Format::KG) {
            FUZZ_CHECK(NearKg(KgValue(back.value), KgValue(parsed.value)));
        } else {
            FUZZ_CHECK(back.value == parsed.value);
        }
        return 0;
    }
    if (mode == 1) {  // words a PLC holds
        if (size < 2 * static_cast<std::size_t>(words)) return 0;
        Words held(static_cast<std::size_t>(words));
        for (int i = 0; i < words; ++i) held[i] = static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
        const auto shown = s5::WordsToText(format, held);
        const auto number = s5::WordsToValue(format, held);
        FUZZ_CHECK(shown.ok() == number.ok());
        if (!shown.ok()) {
            FUZZ_CHECK(format == s5::Format::KT || format == s5::Format::KZ);
            return 0;
        }
        const auto back = s5::TextToWords(format, shown.value);
        if (format == s5::Format::KG) {
            // A pair no encoder writes (beyond the range) shows without reading back.
            if (s5::KgEncode(number.value).ok()) {
                FUZZ_CHECK(back.ok());
                FUZZ_CHECK(NearKg(KgValue(back.value), number.value));
            }
        } else {
            FUZZ_CHECK(back.ok());
            FUZZ_CHECK(back.value == ValueBits(format, held));
        }
        const auto again = s5::ValueToWords(format, number.value);
        if (format != s5::Format::KG || s5::KgEncode(number.value).ok()) FUZZ_CHECK(again.ok());
        if (again.ok()) {
            const auto value = s5::WordsToValue(format, again.value);
            FUZZ_CHECK(value.ok());
            FUZZ_CHECK(std::fabs(value.value - number.value) <= std::fabs(number.value) * 1e-12);
        }
        return 0;
    }
    if (size < 8) return 0;
    double value = 0;
    std::memcpy(&value, data, 8);
    if (mode == 2) {  // a number to write, with a scale
        s5::Scale scale;
        if (size >= 24) {
            std::memcpy(&scale.factor, data + 8, 8);
            std::memcpy(&scale.offset, data + 16, 8);
        }
        const auto written = s5::ScaledValueToWords(format, scale, value);
        if (!written.ok()) return 0;
        FUZZ_CHECK(written.value.size() == static_cast<std::size_t>(words));
        FUZZ_CHECK(s5::WordsToText(format, written.value).ok());
        const auto raw = s5::WordsToValue(format, written.value);
        FUZZ_CHECK(raw.ok() && std::isfinite(raw.value));
        return 0;
    }
    // Numbers for people.
    const int digits = 1 + (size > 8 ? data[8] % 17 : 6);
    CheckDecimalText(value, digits);
    const std::string kg = s5::KgValueText(value);
    FUZZ_CHECK(SignificantDigits(kg) <= s5::kKgShownDigits || !std::isfinite(value));
    if (std::isfinite(value) && std::fabs(value) <= 1e307) {
        double back = 0;
        FUZZ_CHECK(ReadsAsDouble(kg, back));
        if (s5::KgEncode(value).ok()) FUZZ_CHECK(s5::KgEncode(back).ok());
    }
    return 0;
}

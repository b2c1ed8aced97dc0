// The gate addresses of the shared data library with any text, as a user
// types them into oxak7 or a gateway configuration. Checked: a refusal
// gives a reason; an accepted address lies within the limits, its friendly
// and driver texts read back as the same address, and its block reads cover
// exactly its words, in order, none longer than asked.
#include <string>
#include <string_view>

#include "fuzz_platform.h"
#include "s5data/address.h"

namespace s5 = oxak7::s5data;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int maxWords = 1 + data[0] % s5::kMaxBlockWords;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const s5::Result<s5::Address> parsed = s5::ParseAddress(text);
    if (!parsed.ok()) {
        FUZZ_CHECK(!parsed.error.empty());
        return 0;
    }
    const s5::Address& address = parsed.value;
    FUZZ_CHECK(address.db >= 0 && address.db <= s5::kMaxDbNumber);
    FUZZ_CHECK(address.word >= 0 && address.LastWord() <= s5::kMaxWordAddress);
    FUZZ_CHECK(address.count >= 1);
    FUZZ_CHECK(address.bit >= -1 && address.bit <= s5::kMaxBitNumber);
    FUZZ_CHECK(!address.IsBit() || address.count == 1);

    const s5::Result<s5::Address> friendly = s5::ParseAddress(s5::FriendlyText(address));
    FUZZ_CHECK(friendly.ok() && friendly.value == address);
    const std::string driverText = s5::DriverText(address);
    FUZZ_CHECK(driverText.size() == (address.IsBit() ? 8u : 6u));
    const s5::Result<s5::Address> driver = s5::ParseAddress(driverText);
    FUZZ_CHECK(driver.ok() && driver.value.db == address.db && driver.value.word == address.word &&
               driver.value.bit == address.bit && driver.value.count == 1);

    for (int words = 1; words <= 2; ++words) {
        const bool fits = s5::CheckWordsFit(address, words).empty();
        if (words == 1) FUZZ_CHECK(fits);
        if (fits && !address.IsRange()) FUZZ_CHECK(address.word + (address.IsBit() ? 0 : words - 1) <= 254);
        if (address.IsBit() && words > 1) FUZZ_CHECK(!fits);
    }

    const auto reads = s5::SplitIntoBlockReads(address, maxWords);
    FUZZ_CHECK(!reads.empty());
    if (address.IsBit()) {
        FUZZ_CHECK(reads.size() == 1 && reads.front() == address);
        return 0;
    }
    int next = address.word;
    for (const auto& read : reads) {
        FUZZ_CHECK(read.db == address.db && read.bit == -1 && read.word == next);
        FUZZ_CHECK(read.count >= 1 && read.count <= maxWords);
        next += read.count;
    }
    FUZZ_CHECK(next == address.LastWord() + 1);
    return 0;
}

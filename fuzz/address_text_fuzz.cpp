// The address checks with any text: any bytes of any length (the text ends
// at the first NUL, in a buffer of exactly its size), any gate type and
// block size. Checked: the result is 0 or 1 with one log line per refusal;
// only the output fields change, and only as far as the check got; an
// accepted text's fields are the digits of its first eight characters.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_platform.h"
#include "log_capture.h"
#include "oxak7/oxak7.h"

namespace {

int Digit(const std::string& text, std::size_t position) {
    const char c = position < text.size() ? text[position] : ' ';
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    testlog::Clear();
    std::int32_t gateType, blockSize;
    std::memcpy(&gateType, data, 4);
    std::memcpy(&blockSize, data + 4, 4);
    const std::uint32_t command = (data[8] & 1) != 0 ? OXA_BLOCK_ADDRESS_PARSER : OXA_SINGLE_ADDRESS_PARSER;
    std::vector<char> text(data + 9, data + size);
    text.push_back('\0');

    GateAddress address;
    std::memset(&address, 0x5A, sizeof address);
    address.text = text.data();
    address.gateType = gateType;
    address.blockSize = blockSize;
    const GateAddress before = address;
    OxaRequest request{nullptr, command, 0, 0, &address};
    const std::int32_t result = OxaMain(&request);

    FUZZ_CHECK(result == OXA_DONE || result == OXA_NOT_DONE);
    FUZZ_CHECK(testlog::Lines().size() == (result == OXA_DONE ? 0u : 1u));
    FUZZ_CHECK(address.text == before.text && address.host == before.host);
    FUZZ_CHECK(address.gateType == gateType && address.blockSize == blockSize);
    if (address.fixed48 != before.fixed48 || result == OXA_DONE) {
        FUZZ_CHECK(address.fixed48 == 48 && address.fixed16 == 16);
    } else {
        // Refused by the character check: nothing written.
        FUZZ_CHECK(std::memcmp(&address, &before, sizeof address) == 0);
    }
    if (result == OXA_DONE) {
        const std::string local(text.data(), std::min<std::size_t>(std::strlen(text.data()), 11));
        for (std::size_t p = 0; p < 6; ++p) FUZZ_CHECK(Digit(local, p) >= 0);
        FUZZ_CHECK(address.dbNumber == Digit(local, 0) * 100 + Digit(local, 1) * 10 + Digit(local, 2));
        FUZZ_CHECK(address.wordAddress == Digit(local, 3) * 100 + Digit(local, 4) * 10 + Digit(local, 5));
        FUZZ_CHECK(address.dbNumber <= 255 && address.wordAddress <= 254);
        FUZZ_CHECK(address.bitNumber >= -1 && address.bitNumber <= 15);
        if (command == OXA_BLOCK_ADDRESS_PARSER) {
            FUZZ_CHECK(address.bitNumber == -1 && blockSize >= 0 && blockSize <= 255);
        } else {
            FUZZ_CHECK(address.bitNumber == -1 ? (gateType >= 0 && gateType <= 5 && gateType != 3) : gateType == 6);
        }
    }
    return 0;
}

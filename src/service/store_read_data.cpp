/*
 * Unpacks the high-byte-first words of a memory read into the transfer's value buffer.
 */
#include "attempts.h"
#include "read_service.h"

namespace oxak7 {

std::int32_t StoreReadData(GateTransfer& transfer, const std::uint8_t* data, std::int32_t kind) {
    if ((kind & 0xFF) == OXA_SINGLE_READ) {
        // Slot 0 belongs to the host.
        const std::uint16_t word = WordAt(data);
        transfer.values[1] = word;
        // Bit 4 of 0x1234 gives 0x1234 & 0x0010, which is non-zero, so 1; a bit outside 0 to 15
        // always gives 0.
        if (transfer.bitNumber != -1) transfer.values[1] = (word & BitMask(transfer.bitNumber)) != 0 ? 1 : 0;
        return 0;
    }
    for (std::int32_t k = 0; k < transfer.wordCount; ++k) transfer.values[k] = WordAt(data + 2 * k);
    return 0;
}

}  // namespace oxak7

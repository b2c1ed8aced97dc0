/*
 * SingleWrite runs DoWrite and logs any result other than done. Each attempt of DoWrite flushes
 * the input, finds the data block with ReadDBAddr, checks the one word against the block's length
 * and writes it with WriteToAddr. A bit write first reads the current word with ReadFromToAddr in
 * the same attempt and changes only the chosen bit. The thread priority is raised before the
 * attempts and given back after them.
 */
#include "write_service.h"

#include "attempts.h"
#include "handle_field.h"
#include "host_log.h"
#include "platform_api.h"
#include "port_services.h"
#include "read_db_addr.h"
#include "read_from_to_addr.h"
#include "thread_priority.h"
#include "workspace.h"
#include "write_to_addr.h"

namespace oxak7 {

std::int32_t SingleWrite(const OxaRequest* request) {
    const std::int32_t result = DoWrite(request);
    if (result != OXA_DONE) err(kLogTrace, "OXAK7> Single Write() , ret val is %d", result);
    return result;
}

std::int32_t DoWrite(const OxaRequest* request) {
    Workspace& workspace = WorkspaceOf(request);
    const GateTransfer& transfer = *static_cast<const GateTransfer*>(request->params);
    const std::uint16_t* const values = transfer.values;
    if (workspace.portHandle == 0) return OXA_NOT_DONE;
    const HANDLE port = FieldToHandle(workspace.portHandle);

    if (RaiseToTimeCritical(workspace) != 1) err(kLogTrace, "OXAK7> DoWrite() warning! error setting priority");

    std::uint16_t attempt = 0;
    bool done = false;
    do {
        ++attempt;
        // The fourth and fifth attempts each start with a 550 ms break, later than a read, whose
        // break comes on the third.
        if (attempt >= 4) PortBreak(kRecoveryBreakMs, port);
        PortFlushInput(port);
        BlockLocation block;
        if (ReadDBAddr(transfer.dbNumber, block, workspace, attempt) != 0) continue;
        // A word behind the block belongs to another block: never written.
        const std::int32_t pastEnd = FirstWordPastEnd(block, transfer.wordAddress, 1);
        if (pastEnd >= 0) {
            err(kLogTrace, "OXAK7> DoWrite() DB%d word %d lies past the end of the block (%d words)", transfer.dbNumber,
                pastEnd, DataWordsOf(block));
            break;
        }
        const std::uint16_t address = MemoryAddress(block.start, transfer.wordAddress);
        std::uint16_t word = values[1];
        if (transfer.bitNumber != -1) {
            // A bit is changed in the word as the PLC holds it right now.
            if (ReadFromToAddr(address, 1, workspace, attempt) != 0) continue;
            const std::uint16_t current = WordAt(workspace.receive + kReadWordsOffset);
            const std::uint16_t mask = BitMask(transfer.bitNumber);
            // E.g. with current 0x1234, setting bit 3 gives 0x123C and clearing bit 4 gives
            // 0x1224.
            word = values[1] != 0 ? static_cast<std::uint16_t>(current | mask)
                                  : static_cast<std::uint16_t>(current & ~mask);
        }
        // Any non-zero WriteToAddr result, an unexpected reply included, costs the attempt.
        done = WriteToAddr(address, word, workspace, attempt) == 0;
    } while (!done && attempt < kAttempts);

    if (!RestorePriority(workspace)) err(kLogTrace, "OXAK7> DoWrite() warning! error resetting priority");
    return done ? OXA_DONE : OXA_FAILED;
}

}  // namespace oxak7

/*
 * SingleRead and BlockRead both run DoRead and log any result other than done. DoRead raises the
 * thread priority first. Each attempt then flushes the input, finds the data block's start with
 * ReadDBAddr and checks the words against the block's length. It reads them with ReadFromToAddr
 * into the receive area, from which StoreReadData fills the value buffer. The priority is given
 * back after the loop, whatever its outcome.
 */
#include "read_service.h"

#include "attempts.h"
#include "handle_field.h"
#include "host_log.h"
#include "platform_api.h"
#include "port_services.h"
#include "read_db_addr.h"
#include "read_from_to_addr.h"
#include "thread_priority.h"
#include "workspace.h"

namespace oxak7 {

std::int32_t SingleRead(const OxaRequest* request) {
    const std::int32_t result = DoRead(request, OXA_SINGLE_READ);
    if (result != OXA_DONE) err(kLogTrace, "OXAK7> Single Read() , ret val is %d", result);
    return result;
}

std::int32_t BlockRead(const OxaRequest* request) {
    const std::int32_t result = DoRead(request, OXA_BLOCK_READ);
    if (result != OXA_DONE) err(kLogTrace, "OXAK7> BlockRead(), ret val is %d", result);
    return result;
}

std::int32_t DoRead(const OxaRequest* request, std::int32_t command) {
    Workspace& workspace = WorkspaceOf(request);
    GateTransfer& transfer = *static_cast<GateTransfer*>(request->params);
    if (workspace.portHandle == 0) return OXA_NOT_DONE;
    const bool single = command == OXA_SINGLE_READ;
    // The reply of a block must fit the receive area.
    if (!single && (transfer.wordCount < 0 || transfer.wordCount > kMaxReadWords)) {
        err(kLogTrace, "OXAK7> DoRead() word count %d out of range (0 to %d)", transfer.wordCount, kMaxReadWords);
        return OXA_NOT_DONE;
    }
    const HANDLE port = FieldToHandle(workspace.portHandle);

    const BOOL raised = RaiseToTimeCritical(workspace);
    if (raised != 1) err(kLogTrace, "OXAK7> DoRead() warning! error setting priority, rc %d", raised);

    std::uint16_t attempt = 0;
    bool done = false;
    do {
        ++attempt;
        // Only the third attempt sends a 550 ms break ahead of its flush.
        if (attempt == 3) PortBreak(kRecoveryBreakMs, port);
        PortFlushInput(port);
        BlockLocation block;
        // continue jumps to the loop condition, so a failed attempt still counts towards the five.
        if (ReadDBAddr(transfer.dbNumber, block, workspace, attempt) != 0) continue;
        // Written into the host's transfer, so FirstWordPastEnd and StoreReadData see a count of
        // 1.
        if (single) transfer.wordCount = 1;
        // Words behind the block belong to other blocks: no attempt reads them.
        const std::int32_t pastEnd = FirstWordPastEnd(block, transfer.wordAddress, transfer.wordCount);
        if (pastEnd >= 0) {
            err(kLogTrace, "OXAK7> DoRead() DB%d word %d lies past the end of the block (%d words)", transfer.dbNumber,
                pastEnd, DataWordsOf(block));
            // Leaves the loop with done still false, giving OXA_FAILED at once whatever attempts
            // remain.
            break;
        }
        const std::uint16_t address = MemoryAddress(block.start, transfer.wordAddress);
        if (ReadFromToAddr(address, static_cast<std::uint32_t>(transfer.wordCount), workspace, attempt) != 0) continue;
        StoreReadData(transfer, workspace.receive + kReadWordsOffset, command);
        done = true;
    } while (!done && attempt < kAttempts);

    // Counts the attempts beyond the first, including one ended by the break: success on the
    // second attempt logs 1.
    if (attempt > 1) err(kLogTrace, "OXAK7> DoRead(), # of retries : %d", attempt - 1);
    if (!RestorePriority(workspace)) err(kLogTrace, "OXAK7> DoRead() warning! error resetting priority");
    return done ? OXA_DONE : OXA_FAILED;
}

}  // namespace oxak7

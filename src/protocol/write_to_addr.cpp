/*
 * Writes one word into PLC memory with the same lock-step dialogue as the memory read, using
 * function 0x03 and a payload of address and value instead of first and last address. Each step
 * sends, receives the expected reply and compares it. A primitive's failure returns its own code
 * and a mismatch returns kFrameUnexpected, each logged under a step number. There is no data
 * phase: after DLE ACK STX the PLC sends only the closing DC2 DLE ETX, and the write is done once
 * that is acknowledged.
 */
#include "write_to_addr.h"

#include "control_bytes.h"
#include "dialogue.h"
#include "handle_field.h"
#include "host_log.h"

namespace oxak7 {
namespace {

constexpr std::uint8_t kFunctionWriteMemory = 0x03;

}  // namespace

// Any failure returns at once with the dialogue unfinished; the write service's next attempt
// starts again from STX after flushing the input.
std::int32_t WriteToAddr(std::uint16_t address, std::uint16_t value, Workspace& workspace, std::uint16_t r) {
    const HANDLE port = FieldToHandle(workspace.portHandle);
    std::int32_t rc;

    if ((rc = SendByte(kStx, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Send() error #1 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kDle, kAck}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Receive() error #1 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kDle, kAck}, workspace)) {
        err(kLogTrace, "OXAK7> DoWrite() wrong reply #1 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendByte(kFunctionWriteMemory, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Send() error #2 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kStx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Receive() error #2 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kStx}, workspace)) {
        err(kLogTrace, "OXAK7> DoWrite() wrong reply #2 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Send() error #3 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kSyn, kDle, kEtx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Receive() error #3 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kSyn, kDle, kEtx}, workspace)) {
        err(kLogTrace, "OXAK7> DoWrite() wrong reply #3 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Send() error #4.1 (r=%d)", r);
        return rc;
    }
    // The request payload from the transmit area's third byte, doubled there;
    // DLE EOT goes behind its undoubled end.
    std::uint8_t* const payload = workspace.transmit + 2;
    // Four bytes, high byte first: address 0x0123 and value 0xABCD go out as 01 23 AB CD, with any
    // DLE among them doubled.
    payload[0] = static_cast<std::uint8_t>(address >> 8);
    payload[1] = static_cast<std::uint8_t>(address);
    payload[2] = static_cast<std::uint8_t>(value >> 8);
    payload[3] = static_cast<std::uint8_t>(value);
    if ((rc = SendDupDLE(payload, 4, kTransmitAreaSize - 2, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Send() error #4.2 (r=%d)", r);
        return rc;
    }
    payload[4] = kDle;
    payload[5] = kEot;
    // A failed DLE EOT is reported under the payload's number: this
    // transaction has no line numbered #4.3.
    if ((rc = Send(payload + 4, 2, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Send() error #4.2 (r=%d)", r);
        return rc;
    }
    // One three-byte reply: DLE ACK for the payload, then STX.
    if ((rc = ReceiveReply({kDle, kAck, kStx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Receive() error #4 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kDle, kAck, kStx}, workspace)) {
        err(kLogTrace, "OXAK7> DoWrite() wrong reply #4 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Send() error #5 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kDc2, kDle, kEtx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Receive() error #5 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kDc2, kDle, kEtx}, workspace)) {
        err(kLogTrace, "OXAK7> DoWrite() wrong reply #5 (r=%d)", r);
        return kFrameUnexpected;
    }

    // The write counts only once this last DLE ACK is out; a failure here returns the primitive's
    // code even though the PLC has already answered.
    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> DoWrite() Send() error #6 (r=%d)", r);
        return rc;
    }
    return kFrameOk;
}

}  // namespace oxak7

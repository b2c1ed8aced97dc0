/*
 * Runs the block lookup for one data block over the programming port and stores where that block
 * lies. Each step sends a frame through the frame primitives and then checks the exact reply. All
 * of this happens in the workspace's transmit and receive areas, which every step overwrites. The
 * first failure ends the dialogue: a send or receive error returns the primitive's code, a reply
 * with other bytes returns kFrameUnexpected, and no later step is sent.
 */
#include "read_db_addr.h"

#include "control_bytes.h"
#include "dialogue.h"
#include "handle_field.h"
#include "host_log.h"

namespace oxak7 {
namespace {

constexpr std::uint8_t kFunctionDbAddress = 0x1A;
constexpr std::uint8_t kRequestMarker = 0x01;
constexpr std::int32_t kDataPartSize = 13;  // after collapsing; DLE ETX follows

// Positions in the received data part and its DLE ETX.
constexpr int kLeadByte = 0;
// Address and length arrive high byte first; positions 7 to 10 are never examined.
constexpr int kAddressHigh = 1;
constexpr int kAddressLow = 2;
constexpr int kSync1 = 3;
constexpr int kSync2 = 4;
constexpr int kBlockType = 5;
constexpr int kBlockNumber = 6;
constexpr int kLengthHigh = 11;  // header word 5, the last of the data part
constexpr int kLengthLow = 12;
constexpr std::uint8_t kSyncByte = 0x70;
constexpr std::uint8_t kDataBlockType = 0x41;

// reply[kBlockNumber] is a byte, so only a db from 0 to 255 can match; the frame's DLE ETX is
// checked at positions 13 and 14.
bool DataPartIsValid(const std::uint8_t* reply, std::int32_t db) {
    return reply[kLeadByte] == 0x00 && reply[kSync1] == kSyncByte && reply[kSync2] == kSyncByte &&
           reply[kBlockType] == kDataBlockType && reply[kBlockNumber] == db && reply[kDataPartSize] == kDle &&
           reply[kDataPartSize + 1] == kEtx;
}

}  // namespace

// block is written only after the data part passes DataPartIsValid, so an earlier failure leaves
// it unchanged; a failure in the closing steps returns an error with block already filled.
std::int32_t ReadDBAddr(std::int32_t db, BlockLocation& block, Workspace& workspace, std::uint16_t r) {
    const HANDLE port = FieldToHandle(workspace.portHandle);
    std::uint8_t* const reply = workspace.receive;
    std::int32_t rc;

    // The exchange opens with a single STX, and DLE ACK is the only reply accepted.
    if ((rc = SendByte(kStx, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #1 (r=%d)", r);
        return rc;
    }
    // ReceiveReply reads exactly as many bytes as listed; a short read returns kFrameFailed before
    // any byte is compared.
    if ((rc = ReceiveReply({kDle, kAck}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Receive() error #1 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kDle, kAck}, workspace)) {
        err(kLogTrace, "OXAK7> ReadDBAddr() wrong reply #1");
        err(kLogTrace, "OXAK7> ...Waited for DLE ACK but got %x %x (r=%d)", reply[0], reply[1], r);
        return kFrameUnexpected;
    }

    if ((rc = SendByte(kFunctionDbAddress, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #2 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kStx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Receive() error #2 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kStx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadDBAddr() wrong reply #2");
        err(kLogTrace, "OXAK7> ...Waited for STX but got %x (r=%d)", reply[0], r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #3 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kSyn, kDle, kEtx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Receive() error #3 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kSyn, kDle, kEtx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadDBAddr() wrong reply #3");
        err(kLogTrace, "OXAK7> ...Waited for SYN DLE ETX but got %x %x %x (r=%d)", reply[0], reply[1], reply[2], r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #4.1 (r=%d)", r);
        return rc;
    }
    // The request payload from the transmit area's third byte, doubled there;
    // DLE EOT goes behind its undoubled end.
    std::uint8_t* const payload = workspace.transmit + 2;
    // The payload is 0x01 and the low byte of db; a db of 0x10 goes out as 01 10 10, three bytes
    // on the line.
    payload[0] = kRequestMarker;
    payload[1] = static_cast<std::uint8_t>(db);
    if ((rc = SendDupDLE(payload, 2, kTransmitAreaSize - 2, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #4.2 (r=%d)", r);
        return rc;
    }
    // If db was doubled, payload[2] already holds the second DLE and is only rewritten; DLE EOT is
    // a separate frame, sent after another inter-frame gap.
    payload[2] = kDle;
    payload[3] = kEot;
    if ((rc = Send(payload + 2, 2, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #4.3 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kDle, kAck, kStx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Receive() error #4 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kDle, kAck, kStx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadDBAddr() wrong reply #4");
        err(kLogTrace, "OXAK7> ...Waited for DLE ACK STX but got %x %x %x (r=%d)", reply[0], reply[1], reply[2], r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #5 (r=%d)", r);
        return rc;
    }
    // ReceiveDupDLE reads only the 13 collapsed bytes and leaves the DLE ETX on the line;
    // collapsing it would fail, because a DLE followed by ETX is not a doubled pair.
    std::int32_t count = kDataPartSize;
    if ((rc = ReceiveDupDLE(reply, count, kReceiveAreaSize, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Receive() error #5.1 (r=%d)", r);
        return rc;
    }
    // The closing DLE ETX is read raw, directly behind the data part, where DataPartIsValid
    // expects it.
    count = 2;
    if ((rc = Receive(reply + kDataPartSize, count, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Receive() error #5.2 (r=%d)", r);
        return rc;
    }
    if (!DataPartIsValid(reply, db)) {
        err(kLogTrace, "OXAK7> ReadDBAddr() wrong reply(%x) #5 (r=%d)", reply[kLeadByte], r);
        return kFrameUnexpected;
    }
    // Bytes 0x12 0x34 give start 0x1234; a length of 0x00 0x0A is ten words, five of them data by
    // DataWordsOf.
    block.start = static_cast<std::uint16_t>(reply[kAddressHigh] << 8 | reply[kAddressLow]);
    block.length = static_cast<std::uint16_t>(reply[kLengthHigh] << 8 | reply[kLengthLow]);

    // The closing exchange expects STX, then DC2 DLE ETX, and each reply is acknowledged with DLE
    // ACK.
    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #6 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kStx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Receive() error #6 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kStx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadDBAddr() wrong reply #6");
        err(kLogTrace, "OXAK7> ...Waited for STX but got %x (r=%d)", reply[0], r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #7 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kDc2, kDle, kEtx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Receive() error #7 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kDc2, kDle, kEtx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadDBAddr() wrong reply(%x) #7 (r=%d)", reply[0], r);
        return kFrameUnexpected;
    }

    // The final DLE ACK is sent without waiting for any reply.
    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadDBAddr() Send() error #8 (r=%d)", r);
        return rc;
    }
    return kFrameOk;
}

}  // namespace oxak7

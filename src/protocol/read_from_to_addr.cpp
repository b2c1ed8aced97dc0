/*
 * Reads a run of consecutive PLC words in one fixed, lock-step dialogue. Each step sends a control
 * byte, a DLE ACK or the request payload, then receives one expected reply and compares it. A
 * primitive's failure returns that primitive's code, and a mismatch returns kFrameUnexpected. The
 * request carries the first and last word address, high byte first and DLE-doubled. The PLC
 * answers with a data part of five zero bytes and the words, closed by DLE ETX. The words stay in
 * the workspace's receive area, and the dialogue ends only once the closing DC2 DLE ETX is
 * acknowledged.
 */
#include "read_from_to_addr.h"

#include "control_bytes.h"
#include "dialogue.h"
#include "handle_field.h"
#include "host_log.h"

namespace oxak7 {
namespace {

constexpr std::uint8_t kFunctionReadMemory = 0x04;

// True when the five bytes ahead of the words are all zero and DLE ETX sits right behind the data
// part; e.g. 2 words give a 9-byte data part, words at 5 to 8, DLE ETX at 9 and 10.
bool DataPartIsValid(const std::uint8_t* reply, std::int32_t dataPartSize) {
    for (int i = 0; i < kReadWordsOffset; ++i)
        if (reply[i] != 0x00) return false;
    return reply[dataPartSize] == kDle && reply[dataPartSize + 1] == kEtx;
}

}  // namespace

std::int32_t ReadFromToAddr(std::uint32_t start, std::uint32_t count, Workspace& workspace, std::uint16_t r) {
    // Both values keep only their low 16 bits: start 0x10100 reads from 0x0100, and count 0x10003
    // reads 3 words.
    const std::uint16_t first = static_cast<std::uint16_t>(start);
    const std::uint16_t words = static_cast<std::uint16_t>(count);
    // Checked before anything is sent, so a refused count leaves the line idle; the reply of count
    // x 2 + 7 bytes must fit the receive area.
    if (words > kMaxReadWords) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() word count %d too large for the receive area (r=%d)", words, r);
        return kFrameUnexpected;
    }
    // The request names the last word, not the count: 3 words from 0x0100 end at 0x0102, and the
    // sum wraps at 16 bits.
    const std::uint16_t last = static_cast<std::uint16_t>(first + words - 1);
    const HANDLE port = FieldToHandle(workspace.portHandle);
    std::uint8_t* const reply = workspace.receive;
    std::int32_t rc;

    if ((rc = SendByte(kStx, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #1 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kDle, kAck}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Receive() error #1 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kDle, kAck}, workspace)) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() wrong reply #1 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendByte(kFunctionReadMemory, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #2 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kStx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Receive() error #2 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kStx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() wrong reply #2 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #3 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kSyn, kDle, kEtx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Receive() error #3 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kSyn, kDle, kEtx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() wrong reply #3 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #4.1 (r=%d)", r);
        return rc;
    }
    // The request payload from the transmit area's third byte, doubled there;
    // DLE EOT goes behind its undoubled end.
    std::uint8_t* const payload = workspace.transmit + 2;
    // First address then last, each high byte first: four bytes before doubling.
    payload[0] = static_cast<std::uint8_t>(first >> 8);
    payload[1] = static_cast<std::uint8_t>(first);
    payload[2] = static_cast<std::uint8_t>(last >> 8);
    payload[3] = static_cast<std::uint8_t>(last);
    if ((rc = SendDupDLE(payload, 4, kTransmitAreaSize - 2, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #4.2 (r=%d)", r);
        return rc;
    }
    payload[4] = kDle;
    payload[5] = kEot;
    if ((rc = Send(payload + 4, 2, workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #4.3 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kDle, kAck, kStx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Receive() error #4 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kDle, kAck, kStx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() wrong reply #4 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #5 (r=%d)", r);
        return rc;
    }
    // Five leading bytes plus two per word: 3 words make 11 bytes, the DLE ETX trailer then sits
    // at reply[11] and reply[12], 13 bytes in all.
    const std::int32_t dataPartSize = words * 2 + kReadWordsOffset;
    std::int32_t received = dataPartSize;
    if ((rc = ReceiveDupDLE(reply, received, kReceiveAreaSize, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Receive() error #5.1 (r=%d)", r);
        return rc;
    }
    // The trailer is read with the plain Receive and its count set afresh, so it lands directly
    // behind the data part, where DataPartIsValid looks for it.
    received = 2;
    if ((rc = Receive(reply + dataPartSize, received, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Receive() error #5.2 (r=%d)", r);
        return rc;
    }
    if (!DataPartIsValid(reply, dataPartSize)) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() wrong reply #5 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #6 (r=%d)", r);
        return rc;
    }
    // After the data is acknowledged the PLC still sends a closing frame, and the read succeeds
    // only once that frame is acknowledged too.
    if ((rc = ReceiveReply({kStx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Receive() error #6 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kStx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() wrong reply #6 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #7 (r=%d)", r);
        return rc;
    }
    if ((rc = ReceiveReply({kDc2, kDle, kEtx}, workspace, port)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Receive() error #7 (r=%d)", r);
        return rc;
    }
    if (!ReplyIs({kDc2, kDle, kEtx}, workspace)) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() wrong reply #7 (r=%d)", r);
        return kFrameUnexpected;
    }

    if ((rc = SendDleAck(workspace)) != kFrameOk) {
        err(kLogTrace, "OXAK7> ReadFromToAddr() Send() error #8 (r=%d)", r);
        return rc;
    }
    return kFrameOk;
}

}  // namespace oxak7

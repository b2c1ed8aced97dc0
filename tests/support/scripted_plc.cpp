#include "scripted_plc.h"

namespace testplc {

ScriptedPlc::ScriptedPlc(fake::Device& device)
    : device_(device), firstWrite_(static_cast<std::size_t>(fake::CountCalls(fake::Api::WriteFile))) {
    device_.onWrite = [this](fake::Device& written, const std::uint8_t* bytes, std::size_t count) {
        frames_.emplace_back(bytes, bytes + count);
        if (!answers_.empty()) {
            fake::Queue(written, answers_.front());
            answers_.pop_front();
        }
        ArmNextWrite();
    };
}

void ScriptedPlc::Answer(const Bytes& reply) { answers_.push_back(reply); }

void ScriptedPlc::Answer(const std::vector<Bytes>& replies) {
    for (const Bytes& reply : replies) answers_.push_back(reply);
}

void ScriptedPlc::FailFrame(std::size_t index) {
    failing_.insert(index);
    ArmNextWrite();
}

void ScriptedPlc::ShortFrame(std::size_t index) {
    short_.insert(index);
    ArmNextWrite();
}

std::size_t ScriptedPlc::NextWriteIndex() const {
    return static_cast<std::size_t>(fake::CountCalls(fake::Api::WriteFile)) - firstWrite_;
}

// The fake fails or shortens only "the next" write, so each failure is armed
// just before the write it is meant for: now, or after the write before it.
void ScriptedPlc::ArmNextWrite() {
    const std::size_t next = NextWriteIndex();
    if (failing_.erase(next) > 0) fake::FailNext(fake::Api::WriteFile);
    if (short_.erase(next) > 0) fake::ShortWriteNext(1);
}

Bytes DoubleDle(const Bytes& bytes) {
    Bytes doubled;
    for (std::uint8_t byte : bytes) {
        doubled.push_back(byte);
        if (byte == 0x10) doubled.push_back(0x10);
    }
    return doubled;
}

Bytes DbAddressHeader(std::uint8_t db, std::uint16_t start, std::uint16_t length) {
    return {0x00,
            static_cast<std::uint8_t>(start >> 8),
            static_cast<std::uint8_t>(start),
            0x70,
            0x70,
            0x41,
            db,
            0x00,
            0x0A,
            0x01,
            0x02,
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

Bytes DbAddressDataPart(std::uint8_t db, std::uint16_t start, std::uint16_t length) {
    Bytes line = DoubleDle(DbAddressHeader(db, start, length));
    line.push_back(0x10);
    line.push_back(0x03);
    return line;
}

Bytes ReadDataPart(const std::vector<std::uint16_t>& words) {
    Bytes data(5, 0x00);
    for (std::uint16_t word : words) {
        data.push_back(static_cast<std::uint8_t>(word >> 8));
        data.push_back(static_cast<std::uint8_t>(word));
    }
    Bytes line = DoubleDle(data);
    line.push_back(0x10);
    line.push_back(0x03);
    return line;
}

// Frames of the driver: STX, function, DLE ACK, DLE ACK, payload, DLE EOT,
// DLE ACK, DLE ACK, DLE ACK, DLE ACK.
std::vector<Bytes> DbAddressReplies(std::uint8_t db, std::uint16_t start, std::uint16_t length) {
    return {{0x10, 0x06},
            {0x02},
            {0x16, 0x10, 0x03},
            {},
            {},
            {0x10, 0x06, 0x02},
            DbAddressDataPart(db, start, length),
            {0x02},
            {0x12, 0x10, 0x03},
            {}};
}

std::vector<Bytes> ReadReplies(const std::vector<std::uint16_t>& words) {
    return {{0x10, 0x06},        {0x02}, {0x16, 0x10, 0x03}, {}, {}, {0x10, 0x06, 0x02},
            ReadDataPart(words), {0x02}, {0x12, 0x10, 0x03}, {}};
}

// Frames of the driver: STX, function, DLE ACK, DLE ACK, payload, DLE EOT,
// DLE ACK, DLE ACK.
std::vector<Bytes> WriteReplies() {
    return {{0x10, 0x06}, {0x02}, {0x16, 0x10, 0x03}, {}, {}, {0x10, 0x06, 0x02}, {0x12, 0x10, 0x03}, {}};
}

}  // namespace testplc

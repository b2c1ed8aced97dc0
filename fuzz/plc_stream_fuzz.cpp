// The PLC's side as a byte stream. The input's first bytes choose the
// request (block read word count, data block, word address, bit, value);
// the rest is served by the fake device as every reply, chunk by chunk, one
// chunk per frame the driver writes: a length byte (0xFF: two more bytes of
// length) and that many bytes. A single read, a block read, a word write and
// a bit write run in turn on the same stream, each with its five attempts.
//
// Checked: nothing outside the workspace or the requested value slots
// changes; no port read reaches past the receive area; a read that returns 0
// delivers exactly the words of the data part that the driver received,
// decoded here on their own; a write that returns 0 sent the word it should.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "entry/ended_flag.h"
#include "fake_platform.h"
#include "fuzz_platform.h"
#include "handle_field.h"
#include "log_capture.h"
#include "oxak7/oxak7.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Stream {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t Next() { return pos < size ? data[pos++] : 0; }
};

constexpr std::uint8_t kGuard = 0xA5;
constexpr std::uint16_t kSlotGuard = 0xA5A5;
constexpr int kGuardWords = 16;
constexpr int kSlots = 260;

struct GuardedWorkspace {
    std::uint8_t before[64];
    oxak7::Workspace ws;
    std::uint8_t after[64];
};

// Bytes the driver wrote, and the bytes delivered to it, in order.
std::vector<const fake::Call*> Traffic() {
    std::vector<const fake::Call*> calls;
    for (const fake::Call& call : fake::Calls())
        if (call.api == fake::Api::WriteFile || call.api == fake::Api::ReadFile) calls.push_back(&call);
    return calls;
}

std::optional<std::size_t> LastOneByteWrite(const std::vector<const fake::Call*>& calls, std::uint8_t byte) {
    for (std::size_t i = calls.size(); i-- > 0;)
        if (calls[i]->api == fake::Api::WriteFile && calls[i]->bytes == Bytes{byte}) return i;
    return std::nullopt;
}

std::optional<Bytes> Undouble(const Bytes& raw) {
    Bytes out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == 0x10) {
            if (i + 1 >= raw.size() || raw[i + 1] != 0x10) return std::nullopt;
            ++i;
        }
        out.push_back(raw[i]);
    }
    return out;
}

// The words of the last memory read dialogue, from what the PLC sent after
// the function code 0x04: STX, SYN DLE ETX, DLE ACK STX, the data part with
// doubled DLEs, DLE ETX, STX, DC2 DLE ETX.
// A bit write reads the current word before it writes: `beforeWrite` stops
// at the last write's function code.
std::optional<std::vector<std::uint16_t>> WordsOfLastMemoryRead(std::size_t count, bool beforeWrite = false) {
    auto calls = Traffic();
    if (beforeWrite) {
        const auto write = LastOneByteWrite(calls, 0x03);
        if (!write) return std::nullopt;
        calls.resize(*write);
        const auto stx = LastOneByteWrite(calls, 0x02);  // the write's own first frame
        if (!stx) return std::nullopt;
        calls.resize(*stx);
    }
    const auto start = LastOneByteWrite(calls, 0x04);
    if (!start) return std::nullopt;
    Bytes in;
    for (std::size_t i = *start + 1; i < calls.size(); ++i)
        if (calls[i]->api == fake::Api::ReadFile) in.insert(in.end(), calls[i]->bytes.begin(), calls[i]->bytes.end());
    const Bytes head = {0x02, 0x16, 0x10, 0x03, 0x10, 0x06, 0x02};
    const Bytes tail = {0x10, 0x03, 0x02, 0x12, 0x10, 0x03};
    if (in.size() < head.size() + tail.size()) return std::nullopt;
    if (!std::equal(head.begin(), head.end(), in.begin())) return std::nullopt;
    if (!std::equal(tail.begin(), tail.end(), in.end() - static_cast<long>(tail.size()))) return std::nullopt;
    const auto data =
        Undouble(Bytes(in.begin() + static_cast<long>(head.size()), in.end() - static_cast<long>(tail.size())));
    if (!data || data->size() != count * 2 + 5) return std::nullopt;
    for (int i = 0; i < 5; ++i)
        if ((*data)[static_cast<std::size_t>(i)] != 0) return std::nullopt;
    std::vector<std::uint16_t> words;
    for (std::size_t k = 0; k < count; ++k)
        words.push_back(static_cast<std::uint16_t>((*data)[5 + 2 * k] << 8 | (*data)[6 + 2 * k]));
    return words;
}

// The value of the last memory write: the payload is the third frame the
// driver wrote after the function code 0x03.
std::optional<std::uint16_t> ValueOfLastMemoryWrite() {
    const auto calls = Traffic();
    const auto start = LastOneByteWrite(calls, 0x03);
    if (!start) return std::nullopt;
    int writes = 0;
    for (std::size_t i = *start + 1; i < calls.size(); ++i) {
        if (calls[i]->api != fake::Api::WriteFile || ++writes != 3) continue;
        const auto payload = Undouble(calls[i]->bytes);
        if (!payload || payload->size() != 4) return std::nullopt;
        return static_cast<std::uint16_t>((*payload)[2] << 8 | (*payload)[3]);
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    fake::Reset();
    testlog::Clear();
    oxak7::ClearEndedFlagForTests();

    std::int32_t wordCount;
    std::memcpy(&wordCount, data, 4);
    const std::int32_t db = data[4];
    const std::int32_t wordAddress = data[5] % 255;
    const std::int32_t bit = data[6] % 17 - 1;
    const std::uint16_t value = static_cast<std::uint16_t>(data[7] << 8 | data[8]);
    Stream stream{data + 9, size - 9};

    fake::Device& device = fake::AddDevice("COM1");
    device.timeouts.ReadTotalTimeoutConstant = 100;
    device.onWrite = [&stream](fake::Device& d, const std::uint8_t*, std::size_t) {
        std::size_t length = stream.Next();
        if (length == 0xFF) length = static_cast<std::size_t>(stream.Next() << 8 | stream.Next()) % 1100;
        Bytes reply;
        for (; length > 0 && stream.pos < stream.size; --length) reply.push_back(stream.Next());
        fake::Queue(d, reply);
    };
    HANDLE handle = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);

    static GuardedWorkspace g;
    std::memset(&g, kGuard, sizeof g);
    g.ws.readTimeout = 10;
    g.ws.portHandle = HandleToField(handle);
    std::memset(&g.ws.port, 0, sizeof g.ws.port);
    std::strcpy(g.ws.port.portName, "COM1");
    g.ws.ifg = 0;
    const GuardedWorkspace original = g;
    fuzzcheck::WatchReads(&g.ws);

    std::vector<std::uint16_t> buffer(kGuardWords + kSlots + kGuardWords);
    std::uint16_t* const values = buffer.data() + kGuardWords;

    // The parts of the workspace that no read or write may change.
    auto checkWorkspace = [&] {
        FUZZ_CHECK(std::memcmp(g.before, original.before, sizeof g.before) == 0);
        FUZZ_CHECK(std::memcmp(g.after, original.after, sizeof g.after) == 0);
        FUZZ_CHECK(std::memcmp(&g.ws, &original.ws, offsetof(oxak7::Workspace, transmit)) == 0);
        FUZZ_CHECK(g.ws.ifg == original.ws.ifg);
        FUZZ_CHECK(g.ws.spare == original.ws.spare);
    };
    // Slots [first, last) may have changed; every other word is as it was.
    auto checkSlots = [&](int first, int last) {
        for (int i = 0; i < static_cast<int>(buffer.size()); ++i) {
            const int slot = i - kGuardWords;
            if (slot >= first && slot < last) continue;
            FUZZ_CHECK(buffer[static_cast<std::size_t>(i)] == kSlotGuard);
        }
    };
    auto run = [&](std::uint32_t command, GateTransfer& transfer) {
        std::fill(buffer.begin(), buffer.end(), kSlotGuard);
        transfer.values = values;
        OxaRequest request{&g.ws, command, 0, 0, &transfer};
        const std::int32_t result = OxaMain(&request);
        checkWorkspace();
        FUZZ_CHECK(transfer.values == values && transfer.dbNumber == db && transfer.wordAddress == wordAddress);
        return result;
    };

    {  // single read: slot 1 only, and the word count set to 1
        GateTransfer t{};
        t.dbNumber = db;
        t.wordAddress = wordAddress;
        t.bitNumber = bit;
        t.wordCount = wordCount;
        const std::int32_t result = run(OXA_SINGLE_READ, t);
        FUZZ_CHECK(result == OXA_DONE || result == OXA_FAILED);
        checkSlots(1, result == OXA_DONE ? 2 : 1);
        if (result == OXA_DONE) {
            FUZZ_CHECK(t.wordCount == 1);
            const auto words = WordsOfLastMemoryRead(1);
            FUZZ_CHECK(words.has_value());
            const std::uint16_t word = (*words)[0];
            FUZZ_CHECK(values[1] == (bit < 0 ? word : (word >> bit) & 1u));
        }
    }
    {  // block read of any word count the host may pass
        GateTransfer t{};
        t.dbNumber = db;
        t.wordAddress = wordAddress;
        t.bitNumber = -1;
        t.wordCount = wordCount;
        const std::int32_t result = run(OXA_BLOCK_READ, t);
        FUZZ_CHECK(t.wordCount == wordCount);
        if (wordCount < 0 || wordCount > 257) {
            FUZZ_CHECK(result == OXA_NOT_DONE);
            checkSlots(0, 0);
        } else {
            FUZZ_CHECK(result == OXA_DONE || result == OXA_FAILED);
            checkSlots(0, result == OXA_DONE ? wordCount : 0);
            if (result == OXA_DONE) {
                const auto words = WordsOfLastMemoryRead(static_cast<std::size_t>(wordCount));
                FUZZ_CHECK(words.has_value());
                FUZZ_CHECK(std::equal(words->begin(), words->end(), values));
            }
        }
    }
    for (const std::int32_t writeBit : {-1, bit < 0 ? 0 : bit}) {  // word write, then bit write
        GateTransfer t{};
        t.dbNumber = db;
        t.wordAddress = wordAddress;
        t.bitNumber = writeBit;
        t.wordCount = wordCount;
        std::fill(buffer.begin(), buffer.end(), kSlotGuard);
        const std::uint16_t slot = writeBit < 0 ? value : static_cast<std::uint16_t>(value & 1u);
        t.values = values;
        values[1] = slot;
        OxaRequest request{&g.ws, OXA_SINGLE_WRITE, 0, 0, &t};
        const std::int32_t result = OxaMain(&request);
        checkWorkspace();
        FUZZ_CHECK(result == OXA_DONE || result == OXA_FAILED);
        FUZZ_CHECK(values[1] == slot);
        values[1] = kSlotGuard;
        checkSlots(0, 0);
        FUZZ_CHECK(t.wordCount == wordCount);
        if (result == OXA_DONE) {
            const auto written = ValueOfLastMemoryWrite();
            FUZZ_CHECK(written.has_value());
            if (writeBit < 0) {
                FUZZ_CHECK(*written == value);
            } else {
                const auto current = WordsOfLastMemoryRead(1, true);
                FUZZ_CHECK(current.has_value());
                const std::uint16_t mask = static_cast<std::uint16_t>(1u << writeBit);
                FUZZ_CHECK(*written == (slot != 0 ? ((*current)[0] | mask) : ((*current)[0] & ~mask)));
            }
        }
    }
    fuzzcheck::WatchReads(nullptr);
    return 0;
}

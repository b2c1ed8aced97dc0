#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def save(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def double(data):
    return bytes(b for x in data for b in ([x, x] if x == 0x10 else [x]))


def chunk(reply):
    if len(reply) < 0xFF:
        return bytes([len(reply)]) + reply
    return bytes([0xFF, len(reply) >> 8, len(reply) & 0xFF]) + reply


def dialogue(data_reply, closing):
    """Replies to each frame the driver writes: STX, function, ACK, ACK,
    payload, EOT, ACK (data), ACK, ACK, ACK."""
    replies = [b"\x10\x06", b"\x02", b"\x16\x10\x03", b"", b"", b"\x10\x06\x02"]
    return b"".join(chunk(r) for r in replies + data_reply + closing)


def db_lookup(db, start):
    part = bytes([0, start >> 8, start & 0xFF, 0x70, 0x70, 0x41, db, 0, 0, 0, 0, 0, 0])
    return dialogue([double(part) + b"\x10\x03", b"\x02", b"\x12\x10\x03"], [b""])


def memory_read(words):
    part = bytes(5) + b"".join(struct.pack(">H", w) for w in words)
    return dialogue([double(part) + b"\x10\x03", b"\x02", b"\x12\x10\x03"], [b""])


def memory_write():
    return dialogue([b"\x12\x10\x03"], [b""])


def stream_seed(count, db, word, bit, value, body):
    return struct.pack("<i", count) + bytes([db, word, (bit + 1) % 17]) + struct.pack(">H", value) + body


# PLC stream: a single read, a block read, a word write and a bit write.
good = (db_lookup(10, 0x1000) + memory_read([0x1234])
        + db_lookup(10, 0x1000) + memory_read([0x0001, 0x0010, 0x1000])
        + db_lookup(10, 0x1000) + memory_write()
        + db_lookup(10, 0x1000) + memory_read([0x0008]) + memory_write())
save("plc_stream", "all_good", stream_seed(3, 10, 2, 3, 0x1010, good))
wrong_first = chunk(b"\x10\x15") + good
save("plc_stream", "wrong_first_reply", stream_seed(3, 16, 0, -1, 0x0001, wrong_first))
long_block = (db_lookup(20, 0xFFF8) + memory_read([0x1010])
              + db_lookup(20, 0xFFF8) + memory_read([0x1000 + w for w in range(255)]))
save("plc_stream", "block_255", stream_seed(255, 20, 8, -1, 0, long_block))
save("plc_stream", "silent", stream_seed(0, 1, 0, 0, 0, b""))
save("plc_stream", "count_out_of_range", stream_seed(-1, 10, 0, 15, 0xFFFF, good))

# Address texts: gate type, block size, single/block, text.
for name, gate, size, block, text in [
    ("word", 0, 1, 0, b"010020"), ("bit", 6, 1, 0, b"01002015"), ("block", 0, 255, 1, b"255254  "),
    ("long", 6, 0, 0, b"010020 5XYZ123"), ("illegal", 3, -1, 1, b"3\xff\x10")]:
    save("address_text", name, struct.pack("<ii", gate, size) + bytes([block]) + text)

# Initialization files: station, which name, content.
for name, station, which, content in [
    ("ifg", 5, 0, b"IFG = 20\n"), ("mixed", 7, 1, b"  ifg=5 ms\r\n\n; comment\nKEY = 3\nIfG\t=\t12"),
    ("long_line", 12, 2, b"IFG = 1" + b" " * 300 + b"\nIFG=4294967296\n"),
    ("empty", 0, 0, b""), ("large_station", 4294967295, 1, b"IFG = -1\n")]:
    save("init_file", name, struct.pack("<I", station) + bytes([which]) + content)


# Lifecycle records: StartParams, station, then commands (ChangeParams after 3 and 4).
def start(name, flag, timeout, line):
    return name.ljust(12, b"\0")[:12] + struct.pack("<ii4H", flag, timeout, *line)


def change(name, timeout, line):
    return name.ljust(12, b"\0")[:12] + struct.pack("<i4H", timeout, *line)


line = (9600, 8, 2, 0)
save("lifecycle_records", "open_change_close",
     start(b"COM1", 1, 10, line) + struct.pack("<I", 1) + bytes([3]) + change(b"COM2", -1, (0, 0, 0, 0))
     + bytes([0, 1, 1, 2]))
save("lifecycle_records", "no_nul_names",
     start(b"COM1COM1COM1", 1, 0, line) + struct.pack("<I", 99) + bytes([4]) + change(b"COM2COM2COM2", 5, line)
     + bytes([4]) + change(b"COM1", 0, line))
save("lifecycle_records", "closed_start",
     start(b"COM2", 0, 3, (1200, 7, 0, 2)) + struct.pack("<I", 3) + bytes([1, 1, 0, 0]))


# S5 value texts: format (index in AllFormats: default KH KF KM KY KC KT KZ KG), mode, then
# 0 a user's text, 1 the words a PLC holds, 2 a number to write with factor and offset,
# 3 a number for people with its digits.
formats = ["default", "KH", "KF", "KM", "KY", "KC", "KT", "KZ", "KG"]
for name, fmt, mode, payload in [
        ("kf_text", "KF", 0, b"-32768"), ("kc_text", "KC", 0, b"\\x41="), ("kt_text", "KT", 0, b"123.2"),
        ("kg_text", "KG", 0, b"2.5e-3"), ("default_text", "default", 0, b"4660 0x1234"),
        ("kg_words", "KG", 1, bytes([0x12, 0x34, 0xFF, 0xFF])), ("kz_words", "KZ", 1, bytes([0xF9, 0x99])),
        ("kt_scaled", "KT", 2, struct.pack("<ddd", 45.2, 1.0, 0.0)),
        ("kf_scaled", "KF", 2, struct.pack("<ddd", 99.96, 0.1, 0.0)),
        ("people_20", "KG", 3, struct.pack("<d", 20.0) + bytes([6])),
        ("people_edge", "KG", 3, struct.pack("<d", 9999999.5) + bytes([6]))]:
    save("s5_value_text", name, bytes([formats.index(fmt), mode]) + payload)

# S5 addresses: the most words a block read takes (less one), then the text.
for name, most, text in [
        ("word", 254, b"DB10.DW6"), ("bit", 0, b"db10.d6.15"), ("range", 9, b"DB1.DW0-254"),
        ("driver_word", 254, b"010006"), ("driver_bit", 254, b"01000603"), ("too_far", 254, b"DB256.DW255-3")]:
    save("s5_address", name, bytes([most]) + text)

# Modbus TCP frames: MBAP header (transaction, protocol 0, length, unit 1), then the PDU.
def modbus_frame(pdu, unit=1):
    return struct.pack(">HHHB", 1, 0, len(pdu) + 1, unit) + pdu


for name, pdu in [
        ("read_range", struct.pack(">BHH", 3, 1000, 100)), ("read_input", struct.pack(">BHH", 4, 1040, 20)),
        ("read_gates", struct.pack(">BHH", 3, 0, 2)), ("read_kg", struct.pack(">BHH", 3, 10, 2)),
        ("read_coils", struct.pack(">BHH", 1, 0, 2)), ("read_inputs", struct.pack(">BHH", 2, 1, 1)),
        ("write_register", struct.pack(">BHH", 6, 0, 0xFF06)), ("write_coil", struct.pack(">BHH", 5, 0, 0xFF00)),
        ("write_range", struct.pack(">BHHBHHH", 16, 1100, 3, 6, 1, 2, 3)),
        ("write_kg", struct.pack(">BHHBHH", 16, 10, 2, 4, 0x4020, 0)),
        ("write_coils", struct.pack(">BHHBB", 15, 0, 2, 1, 0b01)),
        ("unknown_function", bytes([0x2B, 0x0E, 0x01, 0x00]))]:
    save("modbus_request", name, modbus_frame(pdu))

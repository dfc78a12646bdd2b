#!/usr/bin/env python3
"""Packs the fixed sample records of the world-log layout test with Python's
struct module, straight from the payload layouts, one "name hex" line each."""

import struct

EPOCH = 0x1122334455667788


def text(s):
    b = s.encode()
    return struct.pack("<B", len(b)) + b


def kills_block(kills):
    out = struct.pack("<H", len(kills))
    for m, handles in sorted(kills.items()):
        out += struct.pack("<IH", m, len(handles)) + b"".join(struct.pack("<I", h) for h in sorted(handles))
    return out


def enemies_block(enemies):
    return struct.pack("<H", len(enemies)) + b"".join(struct.pack("<Iii", *e) for e in enemies)


def head(host, seq):
    return text(host) + struct.pack("<QQ", EPOCH, seq)


payloads = {
    "proposal": text("m1") + struct.pack("<QII", EPOCH, 0x01020305, 9) + kills_block({1: [5, 6], 0x0A000000: [7]}),
    "batch": text("host") + struct.pack("<QQBQ", EPOCH, 12, 3, 10)
    + struct.pack("<BIII", 1, 1, 5, 0) + struct.pack("<BIII", 0x1B, 2, 9, 0x1B) + struct.pack("<BIII", 5, 0, 77, 0),
    "request": text("m2") + struct.pack("<QQ", EPOCH, 40),
    "flag_proposal": text("m1") + struct.pack("<QIB", EPOCH, 0x01020305, 2)
    + struct.pack("<IiB", 1, -5, 1) + struct.pack("<IiB", 2, 100, 0),
    "hp_proposal": text("m1") + struct.pack("<QIIIQ", EPOCH, 0x01020305, 3, 0x18000000, 0x8000000000000010)
    + enemies_block([(5, 10, 100), (6, -1, 50)]),
    "kills_snapshot": head("host", 50) + struct.pack("<BB", 1, 3) + kills_block({2: [8]}),
    "shown_snapshot": head("host", 50) + struct.pack("<BBIH", 0, 1, 7, 2)
    + struct.pack("<IB", 3, 0x1F) + struct.pack("<IB", 9, 0x04),
    "map_state_snapshot": head("host", 50) + struct.pack("<IH", 0x0A000000, 1250)
    + b"\x80" + bytes(1248) + b"\x01" + struct.pack("<iI", 4, 0x18010000),
    "hp_snapshot": head("host", 50) + struct.pack("<BBH", 0, 2, 2)
    + struct.pack("<QI", 0x10, 1) + enemies_block([(5, 10, 100)])
    + struct.pack("<QI", 0x20, 2) + enemies_block([(6, 1, 2), (7, 3, 4)]),
    "flags_snapshot": head("host", 50) + struct.pack("<BB", 1, 2)
    + struct.pack("<QBI", 3, 5, 77) + struct.pack("<QBI", 4, 6, 78),
    "enemy_hp": struct.pack("<Q", 0x99) + struct.pack("<Iii", 5, 10, 100),
    "shown_characters": struct.pack("<IB", 9, 0x15),
    "start_input": struct.pack("<QB", EPOCH, 1),
    "show_input": struct.pack("<I", 7) + struct.pack("<IB", 9, 0x15),
    "map_state_input": struct.pack("<I", 7) + b"\x01\x02",
    "return_point_input": struct.pack("<iI", 4, 7),
}

for name, payload in payloads.items():
    print(name, payload.hex())

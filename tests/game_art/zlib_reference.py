#!/usr/bin/env python3
"""Writes zlib streams made by Python's zlib, each beside the bytes it packs.

Usage: zlib_reference.py OUTDIR
For every case NAME it writes OUTDIR/NAME.raw (the bytes) and OUTDIR/NAME.z
(the stream), and prints NAME on a line of its own.
"""
import os
import random
import sys
import zlib


def sample_data(size, seed):
    rng = random.Random(seed)
    words = [b"lamp", b"bonfire", b"m21_01_00_00", b"MENU_Common", b"\x00\x00\x00\x01"]
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.3:
            out += bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 40)))
        else:
            out += rng.choice(words) * rng.randint(1, 6)
    return bytes(out[:size])


def pieces(data, level, step, flush, wbits=15, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, strategy)
    out = bytearray()
    for i in range(0, len(data), step):
        out += c.compress(data[i:i + step])
        if flush is not None:
            out += c.flush(flush)
    out += c.flush(zlib.Z_FINISH)
    return bytes(out)


def main():
    outdir = sys.argv[1]
    data = sample_data(300_000, 1)
    cases = {
        "level0": (data, zlib.compress(data, 0)),
        "level1": (data, zlib.compress(data, 1)),
        "level9": (data, zlib.compress(data, 9)),
        "stored_blocks": (data[:200_000], pieces(data[:200_000], 0, 70_000, zlib.Z_FULL_FLUSH)),
        "many_small_blocks": (data[:60_000], pieces(data[:60_000], 6, 97, zlib.Z_SYNC_FLUSH)),
        "full_flushes": (data[:40_000], pieces(data[:40_000], 9, 33, zlib.Z_FULL_FLUSH)),
        "fixed_huffman": (data, pieces(data, 6, 1 << 20, None, strategy=zlib.Z_FIXED)),
        "huffman_only": (data, pieces(data, 6, 1 << 20, None, strategy=zlib.Z_HUFFMAN_ONLY)),
        "run_length": (data, pieces(data, 6, 1 << 20, None, strategy=zlib.Z_RLE)),
        "small_window": (data, pieces(data, 9, 1 << 20, None, wbits=9)),
        "empty": (b"", zlib.compress(b"", 9)),
        "zeros": (bytes(3_000_000), zlib.compress(bytes(3_000_000), 9)),
    }
    for name, (raw, stream) in cases.items():
        assert zlib.decompress(stream) == raw
        with open(os.path.join(outdir, name + ".raw"), "wb") as f:
            f.write(raw)
        with open(os.path.join(outdir, name + ".z"), "wb") as f:
            f.write(stream)
        print(name)


if __name__ == "__main__":
    main()

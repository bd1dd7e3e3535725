#!/usr/bin/env python3
"""Writes the payload test fixtures: programs and raw DEFLATE streams from several encoders.

Usage: make-payload-fixtures.py <output folder> <sample program> <stamp file>
"""
import os
import random
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runpy
import types

compress_payload = types.SimpleNamespace(**runpy.run_path(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "compress-payload.py")))


def zlib_raw(data: bytes, level: int = 9) -> bytes:
    encoder = zlib.compressobj(level, zlib.DEFLATED, -15, 9)
    return encoder.compress(data) + encoder.flush()


def gzip_raw(data: bytes) -> bytes:
    """GNU gzip's own encoder; its 10-byte header (no name, -n) and 8-byte trailer removed."""
    out = subprocess.run(["gzip", "-9", "-n", "-c"], input=data, stdout=subprocess.PIPE,
                         check=True).stdout
    if out[:3] != b"\x1f\x8b\x08" or out[3] != 0:
        raise SystemExit("unexpected gzip header")
    return out[10:-8]


def program_like(rng: random.Random, size: int, seed_program: bytes) -> bytes:
    """Bytes that compress roughly as program code does: repeats, tables and noise."""
    words = [rng.randbytes(rng.randint(2, 12)) for _ in range(600)]
    parts = [seed_program]
    total = len(seed_program)
    while total < size:
        choice = rng.random()
        if choice < 0.6:
            piece = rng.choice(words)
        elif choice < 0.8:
            piece = rng.randbytes(rng.randint(1, 24))
        else:
            piece = bytes(rng.randint(1, 40))
        parts.append(piece)
        total += len(piece)
    return b"".join(parts)[:size]


def damage_stored(data: bytes) -> bytes:
    """A stored-block stream whose second block has a wrong NLEN: output first, then an error."""
    stream = bytearray(zlib_raw(data, 0))
    first_len = stream[1] | (stream[2] << 8)
    if (stream[3] | (stream[4] << 8)) != (~first_len & 0xFFFF):
        raise SystemExit("unexpected stored block layout")
    second = 5 + first_len
    if stream[second] & 1:
        raise SystemExit("the sample is too small for two stored blocks")
    stream[second + 3] ^= 0x01
    return bytes(stream)


def damage_stored_data(data: bytes) -> bytes:
    """A stored-block stream with one byte of the program changed: it inflates without any
    error, to bytes that are not the program (what a damaged download can do)."""
    stream = bytearray(zlib_raw(data, 0))
    if (stream[1] | (stream[2] << 8)) <= 1000:
        raise SystemExit("unexpected stored block layout")
    stream[5 + 1000] ^= 0x20
    return bytes(stream)


def crc32_text(data: bytes) -> bytes:
    return f"{zlib.crc32(data):08X}\n".encode()


def main(out_dir: str, sample_program: str, stamp: str) -> int:
    os.makedirs(out_dir, exist_ok=True)
    rng = random.Random(20261220)
    with open(sample_program, "rb") as f:
        sample = f.read()
    small = program_like(rng, 300_000, sample)
    # Incompressible bytes, so the stream needs about a hundred input windows of 32 KiB.
    large = rng.randbytes(3_300_000)
    files = {
        "small.bin": small,
        "small.zlib.deflate": zlib_raw(small),
        "small.gzip.deflate": gzip_raw(small),
        "small.libdeflate.deflate": compress_payload.deflate_libdeflate(small),
        "small.stored.deflate": zlib_raw(small, 0),
        "small.truncated.deflate": zlib_raw(small)[: len(zlib_raw(small)) * 2 // 3],
        "small.damaged-stored.deflate": damage_stored(small),
        # The first block header with the reserved block type 3.
        "small.damaged-header.deflate": bytes([zlib_raw(small)[0] | 0x06]) + zlib_raw(small)[1:],
        "small.wrong-bytes.deflate": damage_stored_data(small),
        "empty.bin": b"",
        "empty.deflate": zlib_raw(b""),
        "large.bin": large,
        "large.deflate": zlib_raw(large),
    }
    for name in ("small.zlib.deflate", "small.gzip.deflate", "small.libdeflate.deflate",
                 "small.stored.deflate"):
        assert zlib.decompress(files[name], -15) == small, name
    wrong = zlib.decompress(files["small.wrong-bytes.deflate"], -15)
    assert len(wrong) == len(small) and wrong != small, "small.wrong-bytes.deflate"
    # Beside each stream, the CRC-32 of the program it stands for, as the build stores it.
    programs = {"small": small, "empty": b"", "large": large}
    for name in [n for n in files if n.endswith(".deflate")]:
        files[name + ".crc32"] = crc32_text(programs[name.split(".")[0]])
    for name, content in files.items():
        compress_payload.write_if_changed(os.path.join(out_dir, name), content)
    with open(stamp, "w") as f:
        f.write("payload fixtures\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))

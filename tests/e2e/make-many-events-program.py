#!/usr/bin/env python3
"""Writes a large, compressible stand-in program for a run with many progress events.

Usage: make-many-events-program.py <output> <pieces>

The setup reports one progress event per 256 KB that it writes: the file is <pieces> such pieces,
each a few KB of fixed pseudo-random bytes and zeros, so that its DEFLATE stream stays a few MB
and the bar's percentage, which follows the stream, still moves in many small steps."""
import random
import sys

PIECE = 256 * 1024
NOISE = 4 * 1024


def main():
    output, pieces = sys.argv[1], int(sys.argv[2])
    noise = random.Random(1)
    zeros = bytes(PIECE - NOISE)
    with open(output, "wb") as f:
        f.write(b"MZ")
        for _ in range(pieces):
            f.write(noise.randbytes(NOISE))
            f.write(zeros)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Appends the payload stream to a linked setup program, right after the raw data of its last
section, where the setup reads it from its own file (src/payload/payload.cpp). Outside the
image's sections, the stream is never loaded with the program: the setup reads it with ReadFile
through one fixed buffer. A stream appended earlier is replaced.

Usage: append-payload.py <program.exe> <stream>"""
import struct
import sys


def end_of_sections(image):
    if image[:2] != b"MZ":
        sys.exit("append-payload: not a program (no MZ header)")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit("append-payload: not a PE program")
    sections, = struct.unpack_from("<H", image, pe + 6)
    optional_size, = struct.unpack_from("<H", image, pe + 20)
    table = pe + 24 + optional_size
    end = 0
    for i in range(sections):
        raw_size, raw_pointer = struct.unpack_from("<II", image, table + 40 * i + 16)
        if raw_size:
            end = max(end, raw_pointer + raw_size)
    symbols, = struct.unpack_from("<I", image, pe + 12)
    if symbols:
        sys.exit("append-payload: the program keeps a symbol table after its sections (link it "
                 "with -s)")
    if end > len(image):
        sys.exit("append-payload: the program is shorter than its sections")
    return end


def main():
    program, stream_path = sys.argv[1], sys.argv[2]
    with open(program, "rb") as f:
        image = f.read()
    with open(stream_path, "rb") as f:
        stream = f.read()
    end = end_of_sections(image)
    with open(program, "wb") as f:
        f.write(image[:end] + stream)


if __name__ == "__main__":
    main()

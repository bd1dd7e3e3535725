#!/usr/bin/env python3
"""Writes an .ico file holding the given PNG images (one per size), as Windows Vista+ reads it.

Each image is stored again in its smallest form: only the chunks that Windows reads (IHDR, PLTE,
tRNS, IDAT, IEND), the row filters and encoder that give the fewest bytes, and a palette where
the image has few enough colours, or else where at most 256 colours can stand for all of them
with no channel of any pixel (alpha included) off by more than PALETTE_TOLERANCE of 255: a
difference no one sees in an icon, which halves the largest image."""
import collections
import os
import runpy
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
KEPT_CHUNKS = (b"IHDR", b"PLTE", b"tRNS", b"IDAT", b"IEND")
PALETTE_TOLERANCE = 4


def load_deflate():
    here = os.path.dirname(os.path.abspath(__file__))
    return runpy.run_path(os.path.join(here, "compress-payload.py"))["deflate"]


def chunks(data):
    if not data.startswith(PNG_SIGNATURE):
        sys.exit("make-icon: not a PNG image")
    at = len(PNG_SIGNATURE)
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def rgba_rows(data):
    """(width, height, rows of RGBA bytes) of an 8-bit RGBA, non-interlaced PNG."""
    parts = dict()
    idat = b""
    for kind, body in chunks(data):
        if kind == b"IDAT":
            idat += body
        else:
            parts.setdefault(kind, body)
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", parts[b"IHDR"])
    if depth != 8 or colour != 6 or interlace != 0:
        return None
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytes(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        rows.append(unfilter(line[0], bytearray(line[1:]), previous, 4))
        previous = rows[-1]
    return width, height, rows


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(kind, line, previous, bpp):
    for i in range(len(line)):
        a = line[i - bpp] if i >= bpp else 0
        b = previous[i]
        c = previous[i - bpp] if i >= bpp else 0
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        line[i] = (line[i] + predictor) & 0xFF
    return bytes(line)


def filtered(kind, line, previous, bpp):
    out = bytearray(len(line))
    for i in range(len(line)):
        a = line[i - bpp] if i >= bpp else 0
        b = previous[i]
        c = previous[i - bpp] if i >= bpp else 0
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        out[i] = (line[i] - predictor) & 0xFF
    return bytes([kind]) + bytes(out)


def filter_choices(rows, bpp):
    """Candidate filtered images: each single filter, and the per-row least-sum choice."""
    width = len(rows[0])
    by_kind = {}
    for kind in range(5):
        previous, out = bytes(width), []
        for row in rows:
            out.append(filtered(kind, row, previous, bpp))
            previous = row
        by_kind[kind] = out
    adaptive = []
    for y in range(len(rows)):
        options = [by_kind[k][y] for k in range(5)]
        adaptive.append(min(options, key=lambda f: sum(b if b < 128 else 256 - b for b in f[1:])))
    return [b"".join(by_kind[k]) for k in range(5)] + [b"".join(adaptive)]


def zlib_stream(raw_deflate, data):
    return b"\x78\xda" + raw_deflate + struct.pack(">I", zlib.adler32(data))


def nearby_palette(rows, tolerance):
    """{colour: the palette colour that stands for it} with at most 256 palette colours, each
    colour within `tolerance` in every channel of its stand-in, or None. Greedy: the colour
    farthest from the palette so far joins it, most frequent colours first."""
    counts = collections.Counter(row[i:i + 4] for row in rows for i in range(0, len(row), 4))
    colours = [c for c, _ in counts.most_common()]
    error = [256] * len(colours)
    stand_in = [None] * len(colours)
    for _ in range(256):
        worst = max(range(len(colours)), key=error.__getitem__)
        if error[worst] <= tolerance:
            break
        chosen = colours[worst]
        for i, colour in enumerate(colours):
            distance = max(abs(a - b) for a, b in zip(colour, chosen))
            if distance < error[i]:
                error[i], stand_in[i] = distance, chosen
    if max(error) > tolerance:
        return None
    return dict(zip(colours, stand_in))


def smallest_png(data, deflate):
    decoded = rgba_rows(data)
    if decoded is None:
        return data
    width, height, rows = decoded
    candidates = []
    pixels = {row[i:i + 4] for row in rows for i in range(0, len(row), 4)}
    if len(pixels) > 256:
        stand_ins = nearby_palette(rows, PALETTE_TOLERANCE)
        if stand_ins is not None:
            rows = [b"".join(stand_ins[row[i:i + 4]] for i in range(0, len(row), 4))
                    for row in rows]
            pixels = set(stand_ins.values())
    if len(pixels) <= 256:
        # Opaque colours first, so that tRNS can stop at the last translucent entry.
        palette = sorted(pixels, key=lambda p: (p[3] == 255, p))
        index = {p: i for i, p in enumerate(palette)}
        indexed = [bytes(index[row[i:i + 4]] for i in range(0, len(row), 4)) for row in rows]
        alphas = bytes(p[3] for p in palette if p[3] != 255)
        header = struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)
        extra = chunk(b"PLTE", b"".join(p[:3] for p in palette))
        if alphas:
            extra += chunk(b"tRNS", alphas)
        for image in filter_choices(indexed, 1):
            candidates.append((header, extra, image))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    for image in filter_choices(rows, 4):
        candidates.append((header, b"", image))
    best = data
    for header, extra, image in candidates:
        streams = [zlib.compress(image, 9)]
        try:
            streams.append(zlib_stream(deflate(image)[0], image))
        except OSError:
            pass
        stream = min(streams, key=len)
        if zlib.decompress(stream) != image:
            continue
        png = PNG_SIGNATURE + chunk(b"IHDR", header) + extra + chunk(b"IDAT", stream) + \
            chunk(b"IEND", b"")
        if len(png) < len(best):
            best = png
    return best


def png_size(data):
    return struct.unpack(">II", data[16:24])


def main():
    out, pngs = sys.argv[1], sys.argv[2:]
    deflate = load_deflate()
    images = [smallest_png(open(p, "rb").read(), deflate) for p in pngs]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for data in images:
        width, height = png_size(data)
        entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + blobs)
    print(f"icon: {len(images)} images, {len(header + entries + blobs)} bytes")


if __name__ == "__main__":
    main()

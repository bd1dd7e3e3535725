#!/usr/bin/env python3
"""Where the setup program's bytes come from: sums the sections of each linker input (code,
data, unwind tables) from the linker map that the build writes beside vorlen-setup.exe.

Usage: bench/size-attribution.py [build folder] [--top N] [--filter TEXT]
Prints the total per library, then the largest inputs. The payload stream is listed apart.
The map of a program optimised at link time names no source files: attribute a build configured
with -DVORLEN_LTO=OFF (its inputs are the same code, about 17 KB larger in all)."""
import argparse
import collections
import os
import re
import sys

SECTION_LINE = re.compile(r"^ (\S+)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
NAME_ONLY = re.compile(r"^ (\S+)$")


def input_sizes(map_path):
    """{input: bytes} over the sections the linker kept (discarded ones are listed before the
    memory map and are skipped)."""
    sizes = collections.Counter()
    in_map = False
    pending_name = None
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not in_map:
                in_map = line.startswith("Linker script and memory map")
                continue
            name_only = NAME_ONLY.match(line)
            if name_only:
                pending_name = name_only.group(1)
                continue
            match = SECTION_LINE.match(line)
            if not match:
                pending_name = None
                continue
            section = match.group(1) or pending_name
            pending_name = None
            address, size, source = int(match.group(2), 16), int(match.group(3), 16), match.group(4)
            if section is None or address == 0 or size == 0 or section.startswith(".debug"):
                continue
            if source.startswith("0x") or "=" in source:
                continue
            sizes[source.strip()] += size
    return sizes


def library_of(source):
    archive = re.match(r"(.*\.a)\((.*)\)$", source)
    if archive:
        return os.path.basename(archive.group(1))
    return os.path.basename(source)


def short(source):
    archive = re.match(r"(.*\.a)\((.*)\)$", source)
    if archive:
        return f"{os.path.basename(archive.group(1))}({archive.group(2)})"
    return os.path.relpath(source) if source.startswith("/") else source


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "out"))
    parser.add_argument("--top", type=int, default=40)
    parser.add_argument("--filter", default="")
    args = parser.parse_args()
    map_path = os.path.join(args.build, "vorlen-setup.map")
    if not os.path.exists(map_path):
        sys.exit(f"size-attribution: {map_path} is missing; run ./build first")
    sizes = input_sizes(map_path)
    libraries = collections.Counter()
    for source, size in sizes.items():
        libraries[library_of(source)] += size
    print(f"{'bytes':>10}  library")
    for library, size in libraries.most_common():
        print(f"{size:>10}  {library}")
    print(f"{sum(sizes.values()):>10}  total of all inputs")
    print()
    print(f"{'bytes':>10}  input")
    shown = [(s, n) for n, s in sizes.items() if args.filter in n]
    for size, source in sorted(shown, reverse=True)[: args.top]:
        print(f"{size:>10}  {short(source)}")


if __name__ == "__main__":
    main()

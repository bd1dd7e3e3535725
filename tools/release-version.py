#!/usr/bin/env python3
"""The version of this build: VORLEN_VERSION when given, checked against the version resource of
the program that the build embeds; without it that program's own version.

Usage: release-version.py [--given TEXT] (--program EXE | --sample DEFAULT)
Prints the version; on a fault prints the reason on standard error and exits 1.
A program's version is its ProductVersion string when that is a version, else the product version
of its fixed file information (major.minor.patch)."""
import argparse
import re
import struct
import sys

# Semantic Versioning 2.0.0, as semver.org gives it.
SEMVER = re.compile(
    r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
    r"(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
    r"(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$")
RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


class Fault(Exception):
    pass


def check_version(text, source):
    """The text when it is a version that a Windows version resource can hold; else a Fault."""
    match = SEMVER.match(text)
    if not match:
        raise Fault(f"{source} is not a version: {text!r} (wanted major.minor.patch, optionally "
                    "followed by -pre-release and +build, as in 1.4.2 or 2.0.0-beta.1)")
    if any(int(part) > 65535 for part in match.groups()[:3]):
        raise Fault(f"{source} {text} has a number above 65535, which a Windows version "
                    "resource cannot hold")
    return text


def resource_version_block(image):
    """The bytes of the program's first RT_VERSION resource, or None when it has none."""
    if image[:2] != b"MZ":
        raise Fault("not a Windows program")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise Fault("not a Windows program")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if resource_rva == 0 or resource_size == 0:
        return None
    table = [struct.unpack_from("<8xIIII", image, optional + optional_size + 40 * i)
             for i in range(sections)]

    def offset(rva):
        for size, address, raw_size, raw in table:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise Fault(f"the address {rva:#x} lies in no section")

    root = offset(resource_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<12xHH", image, root + directory)
        for i in range(named + ids):
            yield struct.unpack_from("<II", image, root + directory + 16 + 8 * i)

    def first_leaf(target):
        while target & 0x80000000:
            target = next(entries(target & 0x7FFFFFFF))[1]
        return target

    for name, target in entries(0):
        if name == RT_VERSION:
            data_rva, data_size = struct.unpack_from("<II", image, root + first_leaf(target))
            start = offset(data_rva)
            return image[start:start + data_size]
    return None


def version_blocks(data, start, end):
    """Each block (key, value bytes, wType, children start, block end) between start and end."""
    while start + 6 <= end:
        length, value_length, kind = struct.unpack_from("<HHH", data, start)
        if length == 0:
            break
        key_end = start + 6
        while key_end + 1 < len(data) and data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[start + 6:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if kind == 1 else value_length
        yield key, data[value_start:value_start + value_bytes], kind, \
            (value_start + value_bytes + 3) & ~3, start + length
        start = (start + length + 3) & ~3


def program_version(path):
    """The program's version text, or None when it has no version resource."""
    with open(path, "rb") as f:
        image = f.read()
    try:
        block = resource_version_block(image)
    except (struct.error, StopIteration) as broken:
        raise Fault(f"cannot read {path}: {broken}")
    if block is None:
        return None
    fixed = None
    strings = {}
    for key, value, _, children, end in version_blocks(block, 0, len(block)):
        if len(value) >= 52 and struct.unpack_from("<I", value)[0] == FIXED_FILE_INFO_SIGNATURE:
            fixed = struct.unpack_from("<II", value, 16)
        for child_key, _, _, tables, child_end in version_blocks(block, children, end):
            if child_key != "StringFileInfo":
                continue
            for _, _, _, pairs, table_end in version_blocks(block, tables, child_end):
                for name, text, _, _, _ in version_blocks(block, pairs, table_end):
                    strings[name] = text.decode("utf-16-le", "replace").split("\0")[0].strip()
    product = strings.get("ProductVersion", "")
    if SEMVER.match(product):
        return product
    if fixed:
        return f"{fixed[0] >> 16}.{fixed[0] & 0xFFFF}.{fixed[1] >> 16}"
    return None


def release_version(given, program, sample_default):
    if given:
        check_version(given, "VORLEN_VERSION")
    if program is None:
        return given or sample_default
    own = program_version(program)
    if own is None:
        if given:
            return given
        raise Fault(f"the embedded program {program} has no version resource: set VORLEN_VERSION "
                    "to the version of this release")
    check_version(own, f"the version resource of {program}")
    if given and given != own:
        raise Fault(f"VORLEN_VERSION is {given}, but the embedded program {program} is version "
                    f"{own}: build with the program of that release, or set VORLEN_VERSION={own}")
    return own


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--given", default="")
    which = parser.add_mutually_exclusive_group(required=True)
    which.add_argument("--program")
    which.add_argument("--sample", metavar="DEFAULT")
    args = parser.parse_args()
    try:
        print(release_version(args.given, args.program, args.sample))
    except (Fault, OSError) as fault:
        print(f"error: {fault}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes a module-definition file of the functions that an import library names.

Usage: delay_def.py <nm output of the import library> <dll name> <output .def>
A function has both its thunk ("T name") and its import slot ("I __imp_name"); a slot alone is
data, which a delay-import library cannot carry, so it stays with the ordinary import library.
"""
import sys


def main() -> None:
    nm_path, dll, out_path = sys.argv[1:4]
    thunks, slots = set(), set()
    with open(nm_path, encoding="utf-8") as nm:
        for line in nm:
            fields = line.split()
            if len(fields) != 3:
                continue
            if fields[1] == "T":
                thunks.add(fields[2])
            elif fields[1] == "I" and fields[2].startswith("__imp_"):
                slots.add(fields[2][len("__imp_"):])
    functions = sorted(thunks & slots)
    if not functions:
        sys.exit(f"delay_def: {nm_path} names no function of {dll}")
    text = f"LIBRARY {dll}\nEXPORTS\n" + "".join(f"{name}\n" for name in functions)
    try:
        with open(out_path, encoding="utf-8") as old:
            if old.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(out_path, "w", encoding="utf-8") as out:
        out.write(text)


main()

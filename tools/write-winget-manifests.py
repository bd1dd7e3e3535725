#!/usr/bin/env python3
"""Writes the winget manifests of one build: the templates of docs/winget/ with the build's
version, the installer's address and SHA-256, and the product table's texts (src/core/product.h).

Usage: write-winget-manifests.py <version> <signed setup program> <output folder>
The product's and the support's addresses are VORLEN_PRODUCT_URL and VORLEN_SUPPORT_URL when set
(as the build compiles them into the program), else the product table's placeholders. The
installer's address is VORLEN_INSTALLER_URL when set, else the product table's
PLACEHOLDER_RELEASES_URL followed by "<version>/vorlen-setup.exe"."""
import hashlib
import json
import os
import re
import sys

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATES = os.path.join(SOURCE, "docs", "winget")
PRODUCT_TABLE = os.path.join(SOURCE, "src", "core", "product.h")
SAMPLE_NOTE = "# (sample) "
# Fields of the locale manifest and the product table's names for them.
LOCALE_FIELDS = {
    "PublisherUrl": "PRODUCT_URL",
    "PublisherSupportUrl": "SUPPORT_URL",
    "License": "PRODUCT_LICENSE",
    "ShortDescription": "PRODUCT_DESCRIPTION",
}


# The addresses that are build inputs: the variable, and the product table's placeholder.
ADDRESSES = {
    "PRODUCT_URL": ("VORLEN_PRODUCT_URL", "PLACEHOLDER_PRODUCT_URL"),
    "SUPPORT_URL": ("VORLEN_SUPPORT_URL", "PLACEHOLDER_SUPPORT_URL"),
}


def product_table(path=PRODUCT_TABLE, env=os.environ):
    """The product table's texts by name, with the addresses of this build."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    found = re.findall(r'inline constexpr std::wstring_view (\w+) =\s*L"((?:[^"\\]|\\.)*)";',
                       source)
    table = {name: re.sub(r"\\(.)", r"\1", text) for name, text in found}
    for name, (variable, placeholder) in ADDRESSES.items():
        table[name] = env.get(variable) or table[placeholder]
    return table


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest().upper()


def replace_field(source, field, value, name):
    """The manifest text with the top-level or indented `field` set to `value` (quoted as a YAML
    double-quoted scalar); the template must have the field."""
    pattern = re.compile(rf"^(\s*(?:- )?{field}:) .*$", re.M)
    if not pattern.search(source):
        raise SystemExit(f"error: the template {name} has no {field} line")
    return pattern.sub(lambda m: m.group(1) + " " + json.dumps(value, ensure_ascii=False), source)


def manifest(name, source, version, installer_url, sha256, table):
    lines = [line for line in source.splitlines() if not line.startswith(SAMPLE_NOTE)]
    lines.insert(1, f"# Written by ./build for Vorlen {version}.")
    text = "\n".join(lines) + "\n"
    text = replace_field(text, "PackageVersion", version, name)
    if "ManifestType: installer" in text:
        text = replace_field(text, "InstallerUrl", installer_url, name)
        text = replace_field(text, "InstallerSha256", sha256, name)
    if "ManifestType: defaultLocale" in text:
        for field, entry in LOCALE_FIELDS.items():
            if not table.get(entry):
                raise SystemExit(f"error: the product table has no {entry}")
            text = replace_field(text, field, table[entry], name)
    return text


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    version, program, output = sys.argv[1:]
    table = product_table()
    installer_url = os.environ.get("VORLEN_INSTALLER_URL") or (
        table["PLACEHOLDER_RELEASES_URL"] + version + "/vorlen-setup.exe")
    sha256 = sha256_of(program)
    written = {}
    for name in sorted(os.listdir(TEMPLATES)):
        if name.endswith(".yaml"):
            with open(os.path.join(TEMPLATES, name), encoding="utf-8") as f:
                written[name] = manifest(name, f.read(), version, installer_url, sha256, table)
    # Written beside, then moved in: the folder never holds a half-written set.
    os.makedirs(output, exist_ok=True)
    for name, text in written.items():
        partial = os.path.join(output, name + ".tmp")
        with open(partial, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(partial, os.path.join(output, name))
    print(f"==> wrote {output}/ (Vorlen {version}, InstallerSha256 {sha256})")


if __name__ == "__main__":
    main()

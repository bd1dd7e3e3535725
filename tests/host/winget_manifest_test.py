#!/usr/bin/env python3
"""The winget manifests, the template in docs/winget/ and those that ./build wrote into
dist/winget/, against the rules of winget's manifest schema for the version they declare (1.6.0:
required fields, no unknown fields, types, patterns, lengths and allowed values, as the schema's
documentation gives them), and against what this setup needs (its exit codes, the log switch,
explicit upgrades, no elevation rule); the built ones also against the build (its version, the
SHA-256 of dist/vorlen-setup.exe, the product table).

Usage: winget_manifest_test.py <build folder> [unittest arguments]"""
import copy
import glob
import hashlib
import os
import re
import runpy
import shutil
import subprocess
import sys
import tempfile
import unittest

import skipping  # beside this file

try:
    import yaml
except ImportError:  # Debian's python3-yaml
    yaml = None

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANIFESTS = os.path.join(SOURCE, "docs", "winget")
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(SOURCE, "out")
DIST = os.path.join(SOURCE, "dist")
WRITER = os.path.join(SOURCE, "tools", "write-winget-manifests.py")

# Patterns of the 1.6.0 schema's definitions.
U16 = r"(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])"
IDENTIFIER = r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'
VERSION = r'^[^\\/:\*\?"<>\|\x01-\x1f]+$'
LOCALE = r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$"
MANIFEST_VERSION = rf"^{U16}(\.{U16}){{2}}$"
OS_VERSION = rf"^{U16}(\.{U16}){{0,3}}$"
SHA256 = r"^[A-Fa-f0-9]{64}$"
URL = r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$"
TAG = r"^\S+$"

RETURN_RESPONSES = {
    "packageInUse", "packageInUseByApplication", "installInProgress", "fileInUse",
    "missingDependency", "diskFull", "insufficientMemory", "invalidParameter", "noNetwork",
    "contactSupport", "rebootRequiredToFinish", "rebootRequiredForInstall", "rebootInitiated",
    "cancelledByUser", "alreadyInstalled", "downgrade", "blockedByPolicy", "systemNotSupported",
    "custom"}
INSTALLER_TYPES = {"msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn", "pwa",
                   "portable"}


def text(minimum=1, maximum=None, pattern=None):
    return {"type": str, "min": minimum, "max": maximum, "pattern": pattern}


def one_of(*values):
    return {"type": str, "enum": set(values)}


def items(rule, maximum=None, unique=False):
    return {"type": list, "items": rule, "max": maximum, "unique": unique}


def record(fields, required=()):
    return {"type": dict, "fields": fields, "required": set(required)}


# An object whose inner rules this test does not check (no manifest here uses it).
UNCHECKED_RECORD = {"type": dict, "fields": None, "required": set()}


SWITCH = text(1, 512)
INSTALLER_FIELDS = {
    "InstallerLocale": text(1, 20, LOCALE),
    "Platform": items(one_of("Windows.Desktop", "Windows.Universal"), 2, True),
    "MinimumOSVersion": text(1, 128, OS_VERSION),
    "InstallerType": one_of(*INSTALLER_TYPES),
    "NestedInstallerType": one_of(*INSTALLER_TYPES - {"zip"}),
    "NestedInstallerFiles": items(record({"RelativeFilePath": text(1, 512),
                                          "PortableCommandAlias": text(1, 40)},
                                         ["RelativeFilePath"]), 1024),
    "Scope": one_of("user", "machine"),
    "InstallModes": items(one_of("interactive", "silent", "silentWithProgress"), 3, True),
    "InstallerSwitches": record(dict({name: SWITCH for name in (
        "Silent", "SilentWithProgress", "Interactive", "InstallLocation", "Log", "Upgrade")},
        Custom=text(1, 2048))),
    "InstallerSuccessCodes": items({"type": int, "min": -2147483648, "max": 4294967295,
                                    "not": 0}, 16, True),
    "ExpectedReturnCodes": items(record({
        "InstallerReturnCode": {"type": int, "min": -2147483648, "max": 4294967295, "not": 0},
        "ReturnResponse": one_of(*RETURN_RESPONSES),
        "ReturnResponseUrl": text(1, 2048, URL)}, ["InstallerReturnCode", "ReturnResponse"]),
        128),
    "UpgradeBehavior": one_of("install", "uninstallPrevious", "deny"),
    "Commands": items(text(1, 40), 16, True),
    "FileExtensions": items(text(1, 64, r"^[^\\/:\*\?\"<>\|\x01-\x1f]+$"), 512, True),
    "ProductCode": text(1, 255),
    "Protocols": items(text(1, 2048), 64, True),
    "Dependencies": UNCHECKED_RECORD,
    "PackageFamilyName": text(1, 255, r"^[A-Za-z0-9][-\.A-Za-z0-9]+_[A-Za-z0-9]{13}$"),
    "Capabilities": items(text(1, 40), 1000, True),
    "RestrictedCapabilities": items(text(1, 40), 1000, True),
    "Markets": UNCHECKED_RECORD,
    "InstallationMetadata": UNCHECKED_RECORD,
    "ReleaseDate": text(1, 10, r"^\d{4}-\d{2}-\d{2}$"),
    "RequireExplicitUpgrade": {"type": bool},
    "InstallLocationRequired": {"type": bool},
    "InstallerAbortsTerminal": {"type": bool},
    "DisplayInstallWarnings": {"type": bool},
    "DownloadCommandProhibited": {"type": bool},
    "UnsupportedOSArchitectures": items(one_of("x86", "x64", "arm", "arm64"), 4, True),
    "UnsupportedArguments": items(one_of("log", "location"), 2, True),
    "ElevationRequirement": one_of("elevationRequired", "elevationProhibited", "elevatesSelf"),
    "AppsAndFeaturesEntries": items(record({
        "DisplayName": text(1, 256), "Publisher": text(1, 256), "DisplayVersion": text(1, 128),
        "ProductCode": text(1, 255), "UpgradeCode": text(1, 255),
        "InstallerType": one_of(*INSTALLER_TYPES)}), 128),
}
IDENTITY = {
    "PackageIdentifier": text(1, 128, IDENTIFIER),
    "PackageVersion": text(1, 128, VERSION),
    "ManifestVersion": text(1, None, MANIFEST_VERSION),
}
INSTALLER_ITEM = dict(INSTALLER_FIELDS, Architecture=one_of("x86", "x64", "arm", "arm64",
                                                             "neutral"),
                      InstallerUrl=text(1, 2048, URL), InstallerSha256=text(64, 64, SHA256),
                      SignatureSha256=text(64, 64, SHA256))

SCHEMAS = {
    "version": record(dict(IDENTITY, DefaultLocale=text(1, 20, LOCALE),
                           ManifestType=one_of("version")),
                      ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType",
                       "ManifestVersion"]),
    "defaultLocale": record(dict(
        IDENTITY, PackageLocale=text(1, 20, LOCALE), Publisher=text(2, 256),
        PublisherUrl=text(1, 2048, URL), PublisherSupportUrl=text(1, 2048, URL),
        PrivacyUrl=text(1, 2048, URL), Author=text(2, 256), PackageName=text(2, 256),
        PackageUrl=text(1, 2048, URL), License=text(3, 512), LicenseUrl=text(1, 2048, URL),
        Copyright=text(3, 512), CopyrightUrl=text(1, 2048, URL), ShortDescription=text(3, 256),
        Description=text(3, 10000), Moniker=text(1, 40, TAG),
        Tags=items(text(1, 40, TAG), 16, True), ReleaseNotes=text(1, 10000),
        ReleaseNotesUrl=text(1, 2048, URL), PurchaseUrl=text(1, 2048, URL),
        InstallationNotes=text(1, 10000), ManifestType=one_of("defaultLocale")),
        ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName",
         "License", "ShortDescription", "ManifestType", "ManifestVersion"]),
    "installer": record(dict(IDENTITY, **INSTALLER_FIELDS, Channel=text(1, 16),
                             ManifestType=one_of("installer"),
                             Installers=items(record(INSTALLER_ITEM, ["Architecture",
                                                                      "InstallerUrl",
                                                                      "InstallerSha256"]),
                                              1024)),
                        ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType",
                         "ManifestVersion"]),
}


def violations(value, rule, where="manifest"):
    """Every way in which `value` breaks `rule`, as texts naming the field."""
    found = []
    kind = rule["type"]
    # YAML's booleans are no integers here, as JSON's are not.
    if not isinstance(value, kind) or (kind is int and isinstance(value, bool)):
        return [f"{where}: {type(value).__name__} where {kind.__name__} belongs"]
    if kind is dict:
        for name in sorted(rule["required"] - set(value)):
            found.append(f"{where}: {name} is required")
        for name, inner in value.items():
            if rule["fields"] is None:
                continue
            if name not in rule["fields"]:
                found.append(f"{where}: {name} is no field of the schema")
            else:
                found += violations(inner, rule["fields"][name], f"{where}.{name}")
    elif kind is list:
        if not value:
            found.append(f"{where}: empty")
        if rule.get("max") is not None and len(value) > rule["max"]:
            found.append(f"{where}: more than {rule['max']} items")
        if rule.get("unique") and len(set(map(repr, value))) != len(value):
            found.append(f"{where}: items repeat")
        for i, inner in enumerate(value):
            found += violations(inner, rule["items"], f"{where}[{i}]")
    elif kind is str:
        if "enum" in rule and value not in rule["enum"]:
            found.append(f"{where}: {value!r} is not one of the allowed values")
        if rule.get("min") is not None and len(value) < rule["min"]:
            found.append(f"{where}: shorter than {rule['min']}")
        if rule.get("max") is not None and len(value) > rule["max"]:
            found.append(f"{where}: longer than {rule['max']}")
        if rule.get("pattern") and not re.search(rule["pattern"], value):
            found.append(f"{where}: {value!r} does not match {rule['pattern']}")
    elif kind is int:
        if not rule.get("min", value) <= value <= rule.get("max", value) or value == rule.get("not"):
            found.append(f"{where}: {value} is out of range")
    return found


def load(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    return source, yaml.safe_load(source)


def load_set(folder):
    """The manifests of a folder by their type: (file name, text, manifest)."""
    manifests = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.yaml"))):
        source, manifest = load(path)
        manifests[manifest["ManifestType"]] = (os.path.basename(path), source, manifest)
    return manifests


def writer_names():
    """The manifest writer's functions and tables, loaded from its file."""
    return runpy.run_path(WRITER)


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# What a built set has of its own; everything else is the template's.
BUILD_FIELDS = {"PackageVersion", "InstallerUrl", "InstallerSha256", "PublisherUrl",
                "PublisherSupportUrl", "License", "ShortDescription"}


def without_build_fields(value):
    if isinstance(value, dict):
        return {k: without_build_fields(v) for k, v in value.items() if k not in BUILD_FIELDS}
    if isinstance(value, list):
        return [without_build_fields(v) for v in value]
    return value


@unittest.skipIf(yaml is None, "PyYAML is needed (Debian's python3-yaml)")
class WingetManifests(unittest.TestCase):
    """The documented template."""
    folder = MANIFESTS

    def setUp(self):
        self.manifests = load_set(self.folder)

    def test_each_manifest_follows_the_schema_it_declares(self):
        self.assertEqual(set(self.manifests), set(SCHEMAS))
        for kind, (name, source, manifest) in self.manifests.items():
            with self.subTest(name):
                self.assertEqual(violations(manifest, SCHEMAS[kind]), [])
                declared = re.search(r"\$schema=https://aka\.ms/winget-manifest\.(\w+)\."
                                     r"([\d.]+)\.schema\.json", source)
                self.assertTrue(declared, "the schema comment is missing")
                self.assertEqual(declared.groups(), (kind, manifest["ManifestVersion"]))
                self.assertEqual(manifest["ManifestVersion"], "1.6.0", "the rules written here")

    def test_the_three_manifests_describe_one_package_version(self):
        identities = {(m["PackageIdentifier"], m["PackageVersion"], m["ManifestVersion"])
                      for _, _, m in self.manifests.values()}
        self.assertEqual(len(identities), 1, identities)
        version = self.manifests["version"][2]
        self.assertEqual(version["DefaultLocale"], self.manifests["defaultLocale"][2]
                         ["PackageLocale"])

    def test_the_installer_manifest_says_what_the_setup_does(self):
        installer = self.manifests["installer"][2]
        self.assertIs(installer["RequireExplicitUpgrade"], True)
        self.assertNotIn("ElevationRequirement", installer)
        self.assertEqual(installer["Scope"], "user")
        switches = installer["InstallerSwitches"]
        self.assertEqual(switches["Silent"], "--silent")
        self.assertEqual(switches["SilentWithProgress"], "--passive")
        self.assertEqual(switches["Log"], '--log "<LOGPATH>"')
        codes = {c["InstallerReturnCode"]: c["ReturnResponse"]
                 for c in installer["ExpectedReturnCodes"]}
        self.assertEqual(codes, {1618: "installInProgress", 32: "packageInUse", 112: "diskFull",
                                 160: "invalidParameter", 1638: "downgrade"})
        for entry in installer["Installers"]:
            self.assertIsInstance(entry["InstallerSha256"], str)

    def test_the_rules_catch_broken_manifests(self):
        installer = self.manifests["installer"][2]
        cases = [
            ("an unquoted hash of digits is a number",
             lambda m: m["Installers"][0].update(InstallerSha256=0), "Installers[0].InstallerSha256"),
            ("a field the schema lacks", lambda m: m.update(RequireExplicitUpgrades=True),
             "RequireExplicitUpgrades is no field"),
            ("a required field missing", lambda m: m.pop("PackageVersion"),
             "PackageVersion is required"),
            ("a return response winget does not know",
             lambda m: m["ExpectedReturnCodes"][0].update(ReturnResponse="busy"),
             "not one of the allowed values"),
            ("a boolean as text", lambda m: m.update(RequireExplicitUpgrade="true"),
             "RequireExplicitUpgrade: str"),
            ("a return code of 0", lambda m: m["ExpectedReturnCodes"][0].update(
                InstallerReturnCode=0), "out of range"),
            ("a switch too long", lambda m: m["InstallerSwitches"].update(Log="x" * 513),
             "longer than 512"),
            ("an identifier with one part", lambda m: m.update(PackageIdentifier="Vorlen"),
             "does not match"),
            ("no installer", lambda m: m.update(Installers=[]), "Installers: empty"),
            ("a switch under a wrong name", lambda m: m["InstallerSwitches"].update(Quiet="/q"),
             "Quiet is no field"),
        ]
        for what, change, expected in cases:
            with self.subTest(what):
                broken = copy.deepcopy(installer)
                change(broken)
                found = violations(broken, SCHEMAS["installer"])
                self.assertTrue(any(expected in v for v in found), found)

    def test_the_locale_manifest_says_what_the_product_table_says(self):
        table = writer_names()["product_table"]()
        locale = self.manifests["defaultLocale"][2]
        for field, entry in writer_names()["LOCALE_FIELDS"].items():
            with self.subTest(field):
                self.assertTrue(table.get(entry), f"the product table has no {entry}")
                self.assertEqual(locale[field], table[entry])


class BuiltWingetManifests(WingetManifests):
    """The set that ./build wrote for dist/vorlen-setup.exe."""
    folder = os.path.join(DIST, "winget")

    def setUp(self):
        if not os.path.exists(os.path.join(DIST, "vorlen-setup.exe")):
            self.skipTest("no dist/vorlen-setup.exe: ./build has not run")
        self.assertTrue(os.path.isdir(self.folder), "./build wrote no dist/winget/")
        super().setUp()

    def test_the_manifests_carry_this_builds_version_and_hash(self):
        with open(os.path.join(BUILD, "release-version.txt"), encoding="utf-8") as f:
            version = f.read().strip()
        sha256 = sha256_of(os.path.join(DIST, "vorlen-setup.exe"))
        for kind, (name, _, manifest) in self.manifests.items():
            with self.subTest(name):
                self.assertEqual(manifest["PackageVersion"], version)
        for entry in self.manifests["installer"][2]["Installers"]:
            self.assertEqual(entry["InstallerSha256"].lower(), sha256)
            self.assertIn(f"/{version}/", entry["InstallerUrl"])

    def test_everything_else_is_the_templates(self):
        template = load_set(MANIFESTS)
        for kind, (name, _, manifest) in self.manifests.items():
            with self.subTest(name):
                self.assertEqual(without_build_fields(manifest),
                                 without_build_fields(template[kind][2]))


@unittest.skipIf(yaml is None, "PyYAML is needed (Debian's python3-yaml)")
class ManifestWriter(unittest.TestCase):
    def write(self, version, contents, **env):
        work = tempfile.mkdtemp(prefix="vorlen-winget-")
        self.addCleanup(shutil.rmtree, work)
        program = os.path.join(work, "vorlen-setup.exe")
        with open(program, "wb") as f:
            f.write(contents)
        output = os.path.join(work, "winget")
        done = subprocess.run([sys.executable, WRITER, version, program, output],
                              env=dict(os.environ, **env), capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return load_set(output), hashlib.sha256(contents).hexdigest().upper()

    def test_version_hash_and_address_of_the_given_file(self):
        cases = [
            ("a pre-release", "2.0.0-beta.1", b"MZ one", {},
             "https://www.tessane.com/vorlen/releases/2.0.0-beta.1/vorlen-setup.exe"),
            ("an address of the packager's", "1.4.2", b"MZ two",
             {"VORLEN_INSTALLER_URL": "https://cdn.example.org/v/1.4.2/setup.exe"},
             "https://cdn.example.org/v/1.4.2/setup.exe"),
        ]
        for what, version, contents, env, url in cases:
            with self.subTest(what):
                manifests, sha256 = self.write(version, contents, **env)
                self.assertEqual({m["PackageVersion"] for _, _, m in manifests.values()},
                                 {version})
                installer = manifests["installer"][2]["Installers"][0]
                self.assertEqual(installer["InstallerSha256"], sha256)
                self.assertEqual(installer["InstallerUrl"], url)
                for kind, (_, source, manifest) in manifests.items():
                    self.assertEqual(violations(manifest, SCHEMAS[kind]), [], kind)
                    self.assertNotIn("(sample)", source)


if __name__ == "__main__":
    skipping.main()

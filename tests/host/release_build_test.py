#!/usr/bin/env python3
"""A release build: the version input and its checks (tools/release-version.py, as CMake calls
it), the release guard (tools/release-guard), and a whole build with another version, whose
setup carries that version into its resource, its page's context, the uninstall entry and the
log, keeps a newer Vorlen from an older setup, and prints its usage on /?.

Usage: release_build_test.py <build folder> [unittest arguments]"""
import hashlib
import os
import re
import runpy
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import skipping  # beside this file
from protocol_test import Setup  # beside this file
from silent_test import make_throwaway_tsa, start_timestamp_server, winpath  # beside this file
from wine_prefix import Prefix  # beside this file

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath("out")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXE = os.path.join(BUILD, "vorlen-setup.exe")
SAMPLE = os.path.join(BUILD, "payload", "sample", "vorlen.exe")
NO_RESOURCE = os.path.join(BUILD, "tests", "sleeper.exe")  # a helper without a version block
RELEASE_VERSION = os.path.join(SOURCE, "tools", "release-version.py")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vorlen"
OTHER_VERSION = "1.4.2-rc.1"
# The addresses of that build, as a packager gives them.
OWN_ADDRESSES = {"VORLEN_PRODUCT_URL": "https://vorlen.example.org/",
                 "VORLEN_SUPPORT_URL": "https://vorlen.example.org/help?topic=setup"}
VS_FF_PRERELEASE = 0x2


def release_version(*args):
    done = subprocess.run([sys.executable, RELEASE_VERSION, *args], capture_output=True,
                          text=True)
    return done.returncode, done.stdout.strip(), done.stderr.strip()


def version_resource(program):
    """The version resource's fixed file flags and its strings, as Windows reads them (the
    resource reader of tools/release-version.py)."""
    reader = runpy.run_path(RELEASE_VERSION)
    with open(program, "rb") as f:
        block = reader["resource_version_block"](f.read())

    def walk(start, end):
        for key, value, kind, children, block_end in reader["version_blocks"](block, start, end):
            yield key, value, kind
            yield from walk(children, block_end)

    blocks = list(walk(0, len(block)))
    fixed = blocks[0][1]
    assert struct.unpack_from("<I", fixed, 0)[0] == 0xFEEF04BD, "no fixed file information"
    strings = {key: value.decode("utf-16-le").rstrip("\0") for key, value, kind in blocks[1:]
               if kind == 1 and value}
    return struct.unpack_from("<I", fixed, 28)[0], strings


def built_version(build):
    with open(os.path.join(build, "release-version.txt"), encoding="utf-8") as f:
        return f.read().strip()


class VersionInput(unittest.TestCase):
    def test_a_malformed_version_stops_with_a_clear_message(self):
        cases = ["1.4", "1.4.2.0", "v1.4.2", "01.4.2", "1.4.2-", "1.4.2-beta_1", " 1.4.2",
                 "1.4.2-01"]
        for text in cases:
            with self.subTest(text):
                code, out, errors = release_version("--given", text, "--sample", "0.1.0")
                self.assertEqual((code, out), (1, ""))
                self.assertIn(f"VORLEN_VERSION is not a version: {text!r}", errors)
        code, _, errors = release_version("--given", "70000.0.0", "--sample", "0.1.0")
        self.assertEqual(code, 1)
        self.assertIn("above 65535", errors)

    def test_the_version_is_the_given_one_or_the_embedded_programs_own(self):
        own = built_version(BUILD)
        cases = [
            ("the sample alone", ["--sample", "0.1.0"], "0.1.0"),
            ("the sample, given", ["--given", "2.0.0+build.7", "--sample", "0.1.0"],
             "2.0.0+build.7"),
            ("the built sample's resource", ["--program", SAMPLE], own),
            ("the built setup's resource", ["--program", EXE], own),
            ("the same version given", ["--given", own, "--program", SAMPLE], own),
            ("a program without a resource, given", ["--given", "3.1.4", "--program",
                                                     NO_RESOURCE], "3.1.4"),
        ]
        for what, args, expected in cases:
            with self.subTest(what):
                self.assertEqual(release_version(*args), (0, expected, ""))

    def test_the_product_version_string_wins_when_it_is_a_version(self):
        own = built_version(BUILD)
        with open(SAMPLE, "rb") as f:
            image = f.read()
        key = "ProductVersion\0".encode("utf-16-le")
        value = own.encode("utf-16-le")
        at = image.index(value, image.index(key) + len(key))
        other = own[:-1] + ("8" if own[-1] == "7" else "7")
        cases = [
            ("another version in the string", other, other),
            ("no version in the string: the fixed product version", "x" * len(own),
             re.match(r"\d+\.\d+\.\d+", own).group(0)),
        ]
        work = tempfile.mkdtemp(prefix="vorlen-version-resource-")
        self.addCleanup(shutil.rmtree, work)
        for what, text, expected in cases:
            with self.subTest(what):
                program = os.path.join(work, "vorlen.exe")
                with open(program, "wb") as f:
                    f.write(image[:at] + text.encode("utf-16-le") + image[at + len(value):])
                self.assertEqual(release_version("--program", program), (0, expected, ""))

    def test_a_version_that_differs_from_the_programs_or_none_at_all_stops(self):
        own = built_version(BUILD)
        code, _, errors = release_version("--given", "9.8.7", "--program", SAMPLE)
        self.assertEqual(code, 1)
        self.assertIn(f"VORLEN_VERSION is 9.8.7, but the embedded program {SAMPLE} is version "
                      f"{own}", errors)
        code, _, errors = release_version("--program", NO_RESOURCE)
        self.assertEqual(code, 1)
        self.assertIn("has no version resource: set VORLEN_VERSION", errors)


@unittest.skipUnless(shutil.which("osslsigncode") and shutil.which("openssl"),
                     "osslsigncode and openssl are needed (tools/install-deps)")
class ReleaseGuard(unittest.TestCase):
    """Signed as ./build signs (tools/sign-setup), with a throwaway certificate and timestamp
    server."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vorlen-release-guard-")
        run = lambda *args, **kw: subprocess.run(["openssl", *args], check=True,
                                                 capture_output=True, cwd=cls.work, **kw)
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
            "cert.pem", "-days", "2", "-subj", "/CN=Tessane/O=Tessane", "-addext",
            "extendedKeyUsage=codeSigning")
        cls.password = "throwaway " + os.urandom(6).hex()
        run("pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-out", "cert.pfx",
            "-passout", "env:PFX_PASSWORD", env=dict(os.environ, PFX_PASSWORD=cls.password))
        cls.cert = os.path.join(cls.work, "cert.pem")
        cls.tsa_roots = os.path.join(cls.work, "tsa-root.crt")
        cls.url, cls.server = start_timestamp_server(make_throwaway_tsa(cls.work))

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        shutil.rmtree(cls.work, ignore_errors=True)

    def program(self, name, sign=False, timestamp=False):
        path = os.path.join(self.work, name)
        shutil.copyfile(EXE, path)
        if sign:
            env = dict(os.environ, VORLEN_SIGN_PFX=os.path.join(self.work, "cert.pfx"),
                       VORLEN_SIGN_PASSWORD=self.password, VORLEN_SIGN_CAFILE=self.cert,
                       VORLEN_SIGN_TSA_CAFILE=self.tsa_roots,
                       VORLEN_SIGN_TIMESTAMP_URL=self.url if timestamp else "")
            done = subprocess.run([os.path.join(SOURCE, "tools", "sign-setup"), path], env=env,
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
        return path

    def test_a_release_is_signed_timestamped_and_of_its_own_version_and_addresses(self):
        own = {"VORLEN_PRODUCT_URL": "https://vorlen.example.org/",
               "VORLEN_SUPPORT_URL": "https://vorlen.example.org/help",
               "VORLEN_INSTALLER_URL": "https://cdn.example.org/vorlen/1.4.2/vorlen-setup.exe"}
        stamped = os.path.join(self.work, "stamped.exe")
        cases = [
            ("unsigned", self.program("unsigned.exe"), "1.4.2", own, "unsigned.exe is unsigned"),
            ("no timestamp", self.program("plain.exe", sign=True), "1.4.2", own,
             "has no verified timestamp"),
            ("the sample's version", self.program("stamped.exe", sign=True, timestamp=True),
             "0.1.0", own, "the version is 0.1.0, the sample build's"),
            ("no product address", stamped, "1.4.2", dict(own, VORLEN_PRODUCT_URL=""),
             "VORLEN_PRODUCT_URL is the placeholder https://www.tessane.com/vorlen:"),
            ("the placeholder support address", stamped, "1.4.2",
             dict(own, VORLEN_SUPPORT_URL="https://www.tessane.com/vorlen/support"),
             "VORLEN_SUPPORT_URL is the placeholder https://www.tessane.com/vorlen/support:"),
            ("no installer address", stamped, "1.4.2", dict(own, VORLEN_INSTALLER_URL=""),
             "the installer's address is the placeholder"),
            ("the placeholder releases address", stamped, "1.4.2",
             dict(own, VORLEN_INSTALLER_URL="https://www.tessane.com/vorlen/releases/1.4.2/"
                                            "vorlen-setup.exe"),
             "the installer's address is the placeholder"),
            ("a release", stamped, "1.4.2", own, None),
        ]
        for what, program, version, addresses, fault in cases:
            with self.subTest(what):
                env = dict(os.environ, VORLEN_SIGN_CAFILE=self.cert,
                           VORLEN_SIGN_TSA_CAFILE=self.tsa_roots, **addresses)
                done = subprocess.run([os.path.join(SOURCE, "tools", "release-guard"), program,
                                       version], env=env, capture_output=True, text=True)
                if fault is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn("signed, timestamped and verified", done.stdout)
                else:
                    self.assertEqual(done.returncode, 1, done.stdout)
                    self.assertIn(fault, done.stderr)


class BuildOfAnotherVersion(unittest.TestCase):
    """The setup and the sample program built with VORLEN_VERSION=1.4.2-rc.1 in a folder of
    their own, as ./build configures and builds them."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vorlen-release-build-")
        cls.build = os.path.join(cls.work, "out")
        done = cls.configure(VORLEN_VERSION=OTHER_VERSION, **OWN_ADDRESSES)
        if done.returncode != 0:
            raise AssertionError(done.stdout + done.stderr)
        subprocess.run(["cmake", "--build", cls.build, "--target", "vorlen-setup"], check=True,
                       capture_output=True)
        cls.exe = os.path.join(cls.build, "vorlen-setup.exe")
        cls.sample = os.path.join(cls.build, "payload", "sample", "vorlen.exe")

    @classmethod
    def configure(cls, **env):
        clean = {k: v for k, v in os.environ.items()
                 if k not in ("VORLEN_VERSION", "VORLEN_PAYLOAD", *OWN_ADDRESSES)}
        return subprocess.run(
            ["cmake", "-S", SOURCE, "-B", cls.build, "-G", "Ninja",
             f"-DCMAKE_TOOLCHAIN_FILE={SOURCE}/cmake/mingw-w64.cmake",
             "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
            env=dict(clean, **env), capture_output=True, text=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_1_the_setup_and_the_sample_carry_the_version_in_their_resources(self):
        self.assertEqual(built_version(self.build), OTHER_VERSION)
        for program in (self.exe, self.sample):
            with self.subTest(os.path.basename(program)):
                self.assertEqual(release_version("--program", program), (0, OTHER_VERSION, ""))
        with open(os.path.join(self.build, "generated", "version.h"), encoding="utf-8") as f:
            header = f.read()
        self.assertIn(f'#define VORLEN_VERSION "{OTHER_VERSION}"', header)
        self.assertIn("#define VORLEN_VERSION_PATCH 2", header)
        # A pre-release says so in its flags; the copyright is the product table's.
        for program, prerelease in ((self.exe, True), (EXE, "-" in built_version(BUILD))):
            with self.subTest(os.path.basename(os.path.dirname(program))):
                flags, strings = version_resource(program)
                self.assertEqual(bool(flags & VS_FF_PRERELEASE), prerelease, hex(flags))
                self.assertEqual(strings.get("LegalCopyright"), "Copyright (C) Tessane", strings)

    def test_1a_its_manifests_carry_the_version_and_the_files_hash(self):
        output = os.path.join(self.work, "winget")
        done = subprocess.run([sys.executable, os.path.join(SOURCE, "tools",
                                                            "write-winget-manifests.py"),
                               built_version(self.build), self.exe, output],
                              env=dict(os.environ, **OWN_ADDRESSES), capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.exe, "rb") as f:
            sha256 = hashlib.sha256(f.read()).hexdigest().upper()
        texts = {}
        for name in os.listdir(output):
            with open(os.path.join(output, name), encoding="utf-8") as f:
                texts[name] = f.read()
        self.assertEqual(len(texts), 3, sorted(texts))
        for name, text in texts.items():
            with self.subTest(name):
                self.assertIn(f'PackageVersion: "{OTHER_VERSION}"\n', text)
        self.assertIn(f'InstallerSha256: "{sha256}"\n', texts["Tessane.Vorlen.installer.yaml"])
        locale = texts["Tessane.Vorlen.locale.en-US.yaml"]
        self.assertIn(f'PublisherUrl: "{OWN_ADDRESSES["VORLEN_PRODUCT_URL"]}"\n', locale)
        self.assertIn(f'PublisherSupportUrl: "{OWN_ADDRESSES["VORLEN_SUPPORT_URL"]}"\n', locale)

    def test_2_the_setup_brings_its_version_to_windows_and_keeps_a_newer_one(self):
        prefix = Prefix(BUILD, "release", display=False)
        self.addCleanup(prefix.close)
        log = os.path.join(prefix.root, "setup.log")
        code, lines = prefix.run(self.exe, "--silent", "--log", winpath(log))
        self.assertEqual(code, 0, lines)
        entry = prefix.reg_query(UNINSTALL_KEY)
        self.assertEqual(entry["DisplayVersion"], ("REG_SZ", OTHER_VERSION))
        self.assertRegex(entry["InstallDate"][1], r"^\d{8}$")
        self.assertEqual(entry["URLInfoAbout"], ("REG_SZ", OWN_ADDRESSES["VORLEN_PRODUCT_URL"]))
        self.assertEqual(entry["HelpLink"], ("REG_SZ", OWN_ADDRESSES["VORLEN_SUPPORT_URL"]))
        with open(log, encoding="utf-8") as f:
            first = f.readline()
        self.assertIn(f"Vorlen Setup {OTHER_VERSION} started: install, silent", first)

        setup = Setup(prefix, program=self.exe)
        try:
            self.assertTrue(setup.address, setup.stderr_text())
            status, context, _ = setup.call("setup_context")
            self.assertEqual(status, 200, context)
            self.assertEqual((context["version"], context["installedVersion"]),
                             (OTHER_VERSION, OTHER_VERSION))
            setup.call("exit_setup")
            setup.wait()
        finally:
            setup.close()

        # The default build's 0.1.0 over 1.4.2-rc.1: nothing changes without --allow-downgrade.
        before = prefix.reg_query(UNINSTALL_KEY)
        with open(os.path.join(prefix.install_dir, "vorlen.exe"), "rb") as f:
            program_before = f.read()
        code, lines = prefix.run(EXE, "--silent", "--log", winpath(log))
        # The wine command gives the low eight bits of 1638 (102); Windows callers get 1638.
        self.assertEqual(code, 1638 & 0xFF, lines)
        refusal = (f"A newer Vorlen ({OTHER_VERSION}) is already installed. Nothing was "
                   "changed.")
        # The last line names the run's log, here --log's.
        self.assertEqual(lines[-2:], [refusal, "The log of this run is in " + winpath(log)])
        self.assertEqual(prefix.reg_query(UNINSTALL_KEY), before)
        with open(os.path.join(prefix.install_dir, "vorlen.exe"), "rb") as f:
            self.assertEqual(f.read(), program_before)
        with open(log, encoding="utf-8") as f:
            self.assertIn(refusal, f.read())

        code, lines = prefix.run(EXE, "--silent", "--allow-downgrade")
        self.assertEqual(code, 0, lines)
        after = prefix.reg_query(UNINSTALL_KEY)
        self.assertEqual(after["DisplayVersion"], ("REG_SZ", built_version(BUILD)))
        self.assertEqual(after["InstallDate"], before["InstallDate"], "kept from the first install")

    def test_3_usage_is_printed_and_changes_nothing(self):
        prefix = Prefix(BUILD, "usage", display=False)
        self.addCleanup(prefix.close)
        for switch in ("/?", "-h", "--HELP"):
            with self.subTest(switch):
                code, output, errors = prefix.wine(self.exe, switch, "--silent")
                self.assertEqual(code, 0, errors)
                self.assertTrue(output.startswith(f"Vorlen Setup {OTHER_VERSION}\r\n"), output)
                for line in ("  --allow-downgrade", "  1638  a newer Vorlen is installed",
                             "  1618  another Vorlen Setup"):
                    self.assertIn("\r\n" + line, output)
        self.assertFalse(os.path.exists(prefix.install_dir))
        self.assertIsNone(prefix.reg_query(UNINSTALL_KEY))

    def test_4_the_embedded_programs_version_is_the_default_and_a_differing_one_stops(self):
        program = os.path.join(self.work, "vorlen.exe")
        shutil.copyfile(self.sample, program)
        done = self.configure(VORLEN_PAYLOAD=program)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(built_version(self.build), OTHER_VERSION)
        cases = [
            ("another version", "1.4.3", [f"VORLEN_VERSION is 1.4.3, but the embedded program "
                                          f"{program} is version {OTHER_VERSION}"]),
            ("a malformed one", "1.4", ["VORLEN_VERSION is not a version: '1.4'"]),
            # An address goes into a C++ literal and the manifests: a quote would break out.
            ("an address that is no address", OTHER_VERSION,
             ["VORLEN_SUPPORT_URL must be an http:// or https:// address of plain URL characters"],
             {"VORLEN_SUPPORT_URL": 'https://x.example/"; evil'}),
            ("an address of another scheme", OTHER_VERSION,
             ["VORLEN_PRODUCT_URL must be an http:// or https:// address"],
             {"VORLEN_PRODUCT_URL": "file:///C:/Windows"}),
        ]
        for what, given, messages, *addresses in cases:
            with self.subTest(what):
                done = self.configure(VORLEN_PAYLOAD=program, VORLEN_VERSION=given,
                                      **(addresses[0] if addresses else {}))
                self.assertNotEqual(done.returncode, 0)
                for message in messages:
                    self.assertIn(message, done.stderr.replace("\n  ", " ").replace("\n", " "))


if __name__ == "__main__":
    skipping.main()

// The Wine helper of the whole runs: a program that Wine did not start is never taken for a
// result (a missing key, a setup that ended), and a start that fails once is tried again. Fake
// starters in place of `wine` make the start fail.
//
// Usage: node tests/e2e/wine_session.test.mjs, with VORLEN_BUILD_DIR naming the build folder.
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { REPO } from "../browser/harness.mjs";
import { SetupRun, WINE, WinePrefix, missingTools, wineStartFailed } from "./wine_session.mjs";

const BUILD = process.env.VORLEN_BUILD_DIR || join(REPO, "out");
const MISSING_KEY = "HKCU\\Software\\Vorlen Setup Test\\No Such Key";
const WINE_TEXT = "Application could not be started, or no application associated with the specified file.";
// Each counts its starts in $STARTS.
const STARTERS = {
  silent: "exit 1",
  "wine's text": `echo '${WINE_TEXT}' >&2; exit 1`,
  once: `[ "$(wc -l < "$STARTS")" -gt 1 ] && exec ${WINE} "$@"; exit 1`,
};

const skip = missingTools();
if (skip) {
  console.log(`skipped: ${skip}`);
  process.exit(77);
}

describe("starts that Wine failed", () => {
  let prefix;
  let work;
  before(async () => {
    prefix = await WinePrefix.create({ repo: REPO, build: BUILD });
    work = mkdtempSync(join(tmpdir(), "vorlen-starters-"));
  });
  after(() => {
    prefix?.close();
    rmSync(work, { recursive: true, force: true });
  });

  /** Makes the prefix start programs with the fake starter `name`; returns its count of starts. */
  function useStarter(name) {
    const file = name.replace(/\W/g, "");
    const starts = join(work, `${file}.starts`);
    const starter = join(work, `${file}.sh`);
    writeFileSync(starter, `#!/bin/sh\nSTARTS="${starts}"\necho started >> "$STARTS"\n${STARTERS[name]}\n`);
    chmodSync(starter, 0o755);
    writeFileSync(starts, "");
    prefix.starter = starter;
    return () => readFileSync(starts, "utf8").split("\n").filter(Boolean).length;
  }

  for (const name of ["silent", "wine's text"]) {
    it(`a missing key is never a reg.exe that did not start (${name})`, async () => {
      const count = useStarter(name);
      await assert.rejects(prefix.regQuery(MISSING_KEY), /^Error: Wine did not start reg query/);
      assert.equal(count(), 2, "one start and one retry");
    });
  }

  it("a setup that Wine did not start fails as such, after one retry", async () => {
    const count = useStarter("silent");
    const run = new SetupRun(prefix, join(BUILD, "vorlen-setup.exe"));
    await assert.rejects(run.address(20000), /^Error: Wine did not start .*vorlen-setup\.exe/);
    assert.equal(count(), 2);
  });

  it("a start that fails once is tried again, and a real missing key is null", async () => {
    const count = useStarter("once");
    assert.equal(await prefix.regQuery(MISSING_KEY), null);
    assert.equal(count(), 2);
    prefix.starter = WINE;
    assert.ok(await prefix.regQuery("HKCU\\Software\\Wine"));
  });

  it("the rule", () => {
    const cases = [
      [{ code: 0, stdout: "", stderr: "" }, true, false],
      [{ code: 1, stdout: "", stderr: "" }, true, true],
      [{ code: 1, stdout: "", stderr: "" }, false, false],
      [{ code: 1, stdout: "reg: Unable to find the specified registry key\n", stderr: "" }, true, false],
      [{ code: 1, stdout: "", stderr: WINE_TEXT }, false, true],
      [{ code: 3, stdout: "", stderr: "" }, true, false],
    ];
    for (const [result, speaks, expected] of cases) {
      assert.equal(wineStartFailed(result, speaks), expected, JSON.stringify({ result, speaks }));
    }
  });
});

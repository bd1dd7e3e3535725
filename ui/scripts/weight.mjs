// Checks the built page: exactly the expected files (page, script, style sheet, wordmark, icon) and no inline script, and
// prints each file's weight compressed with Brotli at its best quality, as the setup program stores them. The page has no
// limit of its own: it is part of the setup's overhead, which ./build holds to its budget.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = new URL("../dist/", import.meta.url).pathname;
const EXPECTED = [
  /^index\.html$/,
  /^assets\/index-[\w-]+\.js$/,
  /^assets\/index-[\w-]+\.css$/,
  /^assets\/vorlen-wordmark-[\w-]+\.svg$/,
  /^assets\/icon-[\w-]+\.svg$/,
];

function listFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? listFiles(path) : [path];
  });
}

function hasBrotliCommand() {
  try {
    execFileSync("brotli", ["--version"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
}

const useCommand = hasBrotliCommand();
function storedSize(path) {
  if (useCommand) return execFileSync("brotli", ["--best", "--stdout", path]).length;
  return brotliCompressSync(readFileSync(path), {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_MODE]: constants.BROTLI_MODE_TEXT },
  }).length;
}

const problems = [];
const files = listFiles(dist).map((path) => relative(dist, path).split("\\").join("/")).sort();
for (const pattern of EXPECTED) {
  const matches = files.filter((file) => pattern.test(file));
  if (matches.length !== 1) problems.push(`expected one file matching ${pattern}, found ${matches.length}`);
}
for (const file of files) {
  if (!EXPECTED.some((pattern) => pattern.test(file))) problems.push(`unexpected file ${file}`);
}

const html = readFileSync(join(dist, "index.html"), "utf8");
for (const tag of html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/gi)) {
  if (!/\bsrc=/.test(tag[0]) || tag[1].trim() !== "") problems.push("index.html has an inline script");
}
const script = files.find((file) => file.endsWith(".js"));
if (script && /data:image\/svg/.test(readFileSync(join(dist, script), "utf8"))) {
  problems.push("the wordmark was inlined into the script");
}

console.log(`page weight (Brotli quality 11, ${useCommand ? "brotli command" : "Node zlib"}):`);
let total = 0;
for (const file of files) {
  const size = storedSize(join(dist, file));
  total += size;
  console.log(`  ${String(size).padStart(7)} B  ${file}  (${statSync(join(dist, file)).size} B raw)`);
}
console.log(`  ${String(total).padStart(7)} B  total`);

if (problems.length > 0) {
  for (const problem of problems) console.error(`weight: ${problem}`);
  process.exit(1);
}

// Loads the embedded page from the real host in headless Chromium: it must reach the install
// screen through the bridge with no policy or script error, then leave through Cancel.
// Usage: node page_smoke.mjs <page address> <playwright-core module path> <chromium>
const [address, playwrightPath, executablePath] = process.argv.slice(2);
const { chromium } = await import(playwrightPath);
const browser = await chromium.launch({
  executablePath,
  args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync"],
});
const problems = [];
let listening = true;
try {
  const page = await browser.newPage({ viewport: { width: 560, height: 440 } });
  page.on("console", (m) => {
    if (listening && (m.type() === "error" || m.type() === "warning")) problems.push(m.text());
  });
  page.on("pageerror", (e) => listening && problems.push(String(e)));
  await page.goto(address);
  await page.getByText("Install Vorlen").first().waitFor({ timeout: 20000 });
  if (page.url().includes("#")) problems.push("the token stayed in the address: " + page.url());
  // After Cancel the host is gone: what the page then fails to reach is no fault.
  listening = false;
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.waitForTimeout(500);
} catch (error) {
  problems.push(String(error));
} finally {
  await browser.close();
}
console.log(JSON.stringify(problems));
process.exit(problems.length === 0 ? 0 : 1);

// The minimal page used when the real page has not been built: asks for the setup context.
const token = decodeURIComponent(location.hash.slice(1));
history.replaceState(null, "", location.pathname);
const out = document.getElementById("context");
fetch("/ipc/setup_context", {
  method: "POST",
  headers: { "Content-Type": "application/json", "X-Setup-Token": token },
  body: "{}",
})
  .then(async (response) => {
    const value = JSON.parse(await response.text());
    out.textContent = response.ok ? JSON.stringify(value, null, 2) : `Setup could not start: ${value}`;
  })
  .catch(() => {
    out.textContent = "The setup program is not responding.";
  });

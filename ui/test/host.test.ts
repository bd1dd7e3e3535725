import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hasOwnFrame, invoke, sessionToken, takeTokenFromAddress } from "../src/host";

const TOKEN = "ab".repeat(32);

function answer(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status, headers: { "Content-Type": "application/json" } }));
}

function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (key: string) => items.get(key) ?? null,
    key: (index: number) => [...items.keys()][index] ?? null,
    removeItem: (key: string) => void items.delete(key),
    setItem: (key: string, value: string) => void items.set(key, String(value)),
  };
}

beforeEach(() => {
  vi.stubGlobal("sessionStorage", memoryStorage());
  const replaceState = vi.fn();
  vi.stubGlobal("location", { hash: `#${TOKEN}`, pathname: "/", search: "" });
  vi.stubGlobal("history", { state: null, replaceState });
  takeTokenFromAddress();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("takeTokenFromAddress", () => {
  it("keeps the token and removes it from the visible address", () => {
    const replaceState = vi.fn();
    vi.stubGlobal("location", { hash: "#" + "cd".repeat(32), pathname: "/", search: "?x=1" });
    vi.stubGlobal("history", { state: null, replaceState });
    expect(takeTokenFromAddress()).toBe("cd".repeat(32));
    expect(sessionToken()).toBe("cd".repeat(32));
    expect(replaceState).toHaveBeenCalledWith(null, "", "/?x=1");
  });

  it("keeps the token for the tab, so a reloaded address without it still works", () => {
    vi.stubGlobal("location", { hash: "#" + "ef".repeat(32), pathname: "/", search: "" });
    takeTokenFromAddress();
    vi.stubGlobal("location", { hash: "", pathname: "/", search: "" });
    expect(takeTokenFromAddress()).toBe("ef".repeat(32));
    sessionStorage.clear();
    expect(takeTokenFromAddress()).toBe("");
  });
});

describe("hasOwnFrame", () => {
  it.each([
    ["?framed", true],
    ["?x=1&framed", true],
    ["", false],
    ["?frame", false],
  ])("reads the address %j", (search, expected) => {
    vi.stubGlobal("location", { hash: "", pathname: "/", search });
    expect(hasOwnFrame()).toBe(expected);
  });
});

describe("invoke", () => {
  it("posts the arguments as JSON with the session token", async () => {
    const fetch = answer(200, "null");
    vi.stubGlobal("fetch", fetch);
    await invoke("install", { options: { desktopShortcut: true } });
    expect(fetch).toHaveBeenCalledTimes(1);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/ipc/install");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json", "X-Setup-Token": TOKEN });
    expect(JSON.parse(String(init.body))).toEqual({ options: { desktopShortcut: true } });
  });

  it("sends an empty object when a command takes no arguments", async () => {
    const fetch = answer(200, "null");
    vi.stubGlobal("fetch", fetch);
    await invoke("plugin:window|minimize");
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/ipc/plugin:window|minimize");
    expect(init.body).toBe("{}");
  });

  it.each([
    ["an action's null", 200, "null", null],
    ["a context object", 200, '{"mode":"install","clips":null}', { mode: "install", clips: null }],
  ])("resolves with %s", async (_name, status, body, expected) => {
    vi.stubGlobal("fetch", answer(status, body));
    await expect(invoke("setup_context")).resolves.toEqual(expected);
  });

  it.each([
    ["a command's error text", 400, '"LOCALAPPDATA is not set."', "LOCALAPPDATA is not set."],
    ["an unknown command", 404, '"Command setup_contextx not found"', "Command setup_contextx not found"],
    ["an error body that is not JSON", 400, "plain words", "plain words"],
    ["a refused request", 403, "forbidden", "The setup program refused the request (HTTP 403)."],
    ["a server fault", 500, '"boom"', "The setup program refused the request (HTTP 500)."],
    ["a success that is not JSON", 200, "<html>", "The setup program sent an answer that could not be read."],
  ])("rejects with %s", async (_name, status, body, expected) => {
    vi.stubGlobal("fetch", answer(status, body));
    await expect(invoke("setup_context")).rejects.toBe(expected);
  });

  it("passes on a 400 answer that is a JSON object, so the page can show its message", async () => {
    vi.stubGlobal("fetch", answer(400, '{"message":"no access"}'));
    await expect(invoke("install", {})).rejects.toEqual({ message: "no access" });
  });

  it("rejects with a text when the host cannot be reached", async () => {
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))),
    );
    await expect(invoke("setup_context")).rejects.toBe("The setup program is not responding.");
  });
});

import { describe, expect, it } from "vitest";
import { getFallbackAppearance, loadAppearance, readBackAppearance, writeAppearance } from "../../src/preferences/appearance";
import { memoryStore } from "./memoryStore";

describe("appearance in the preference store", () => {
  it("has the documented defaults, with the browser's language when it is one of ours", () => {
    expect(getFallbackAppearance("fr-FR")).toEqual({
      theme: "system",
      fontSize: "medium",
      radius: "medium",
      accentColor: "blue",
      showTrayIcon: true,
      toolbarStyle: "icon",
      truncateStyle: "tail",
      transparentSidebar: false,
      language: "fr",
    });
    expect(getFallbackAppearance("pt").language).toBe("en");
  });

  it("merges only usable stored values", async () => {
    const { store } = memoryStore({
      "appearance.theme": "dark",
      "appearance.fontSize": "",
      "appearance.radius": 3,
      "appearance.language": "es",
      "appearance.transparentSidebar": "yes",
      "appearance.showTrayIcon": false,
      "appearance.accentColor": "",
    });
    const loaded = await loadAppearance(store, { ...getFallbackAppearance("en"), accentColor: "red" });
    expect(loaded).toMatchObject({
      theme: "dark",
      fontSize: "medium",
      radius: "medium",
      language: "es",
      transparentSidebar: false,
      showTrayIcon: false,
      accentColor: "blue",
    });
  });

  it("writes each field under its key and saves once", async () => {
    const { store, data, state } = memoryStore();
    await writeAppearance(store, { theme: "light", language: "zh" });
    expect(Object.fromEntries(data)).toEqual({ "appearance.theme": "light", "appearance.language": "zh" });
    expect(state.saves).toBe(1);
  });

  it("reads back the six restorable fields after a failed write", async () => {
    const { store } = memoryStore({ "appearance.theme": "dark", "appearance.toolbarStyle": "text" });
    expect(await readBackAppearance(store)).toEqual({ theme: "dark" });
  });
});

// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DeviceIconsMap, getIconPathByAppName, getNeedsInvertInDarkMode, IconsMap } from "../../src/helpers/appIcons";
import { NATIVE_ICON_RETRY_MS, ProcessAppGlyph, ProcessAppIcon } from "../../src/views/sessions/ProcessAppGlyph";

describe("application images", () => {
  it.each([
    ["curl", "curl"],
    ["Google Chrome Helper", "chrome"],
    ["WeChat", "wechat"],
    ["AppleMusic", "applemusic"],
    ["Apple Music", "apple"],
    ["node", "node"],
    ["NeteaseMusic", "NeteaseMu"],
    ["python3.11", "python"],
  ])("finds the image of %s under %s", (name, key) => expect(getIconPathByAppName(name)).toBe(IconsMap[key]));

  it("finds none for an unknown name, and draws every image as an inline SVG", () => {
    expect(getIconPathByAppName("mystery-daemon")).toBeUndefined();
    expect(getIconPathByAppName("")).toBeUndefined();
    for (const image of [...Object.values(IconsMap), ...Object.values(DeviceIconsMap)]) expect(image).toMatch(/^data:image\/svg\+xml,/);
    expect(Object.keys(DeviceIconsMap)).toEqual(["Windows", "MacOS", "Linux", "Android", "iOS", "iPad", "Unknown"]);
  });

  it("inverts the monochrome drawings in the dark theme", () => {
    for (const key of ["curl", "apple", "tiktok", "twitter", "node", "notion", "NeteaseMu"]) expect(getNeedsInvertInDarkMode(IconsMap[key])).toBe(true);
    for (const key of ["chrome", "wechat", "python"]) expect(getNeedsInvertInDarkMode(IconsMap[key])).toBe(false);
    for (const image of Object.values(DeviceIconsMap)) expect(getNeedsInvertInDarkMode(image)).toBe(true);
  });
});

describe("the process glyph", () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("shows the application's image by name, else a letter tile, with the name beside it", () => {
    render(<ProcessAppIcon processName="curl" />);
    expect(screen.getByTestId("app-icon").getAttribute("src")).toBe(IconsMap.curl);
    expect(screen.getByTestId("app-icon").className).toContain("invert-dark");
    expect(screen.getByText("curl").closest("[title]")!.getAttribute("title")).toBe("curl");
    cleanup();
    render(<ProcessAppIcon processName="zeta" />);
    expect(screen.getByTestId("letter-tile").textContent).toBe("Z");
  });

  it("falls back from a native icon that fails and tries it again a second later", () => {
    vi.useFakeTimers();
    render(<ProcessAppGlyph processIconPath="/Applications/Chrome.app/icon.png" processLabel="Google Chrome" />);
    fireEvent.error(screen.getByTestId("native-app-icon"));
    expect(screen.queryByTestId("native-app-icon")).toBeNull();
    expect(screen.getByTestId("app-icon").getAttribute("src")).toBe(IconsMap.chrome);
    act(() => vi.advanceTimersByTime(NATIVE_ICON_RETRY_MS));
    expect(screen.getByTestId("native-app-icon")).toBeTruthy();
    fireEvent.error(screen.getByTestId("native-app-icon"));
    act(() => vi.advanceTimersByTime(NATIVE_ICON_RETRY_MS * 3));
    expect(screen.queryByTestId("native-app-icon")).toBeNull();
    expect(screen.getByTestId("app-icon")).toBeTruthy();
  });
});

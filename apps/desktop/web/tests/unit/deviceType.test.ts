import { describe, expect, it } from "vitest";
import { detectDeviceType, type DeviceDetection } from "../../src/views/mainWindow/deviceType";

describe("detectDeviceType", () => {
  it.each<[string | null, DeviceDetection]>([
    [null, { type: "Unknown", name: "Unknown" }],
    [
      "Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.2 Mobile/15E148 Safari/604.1",
      { type: "iOS", name: "iPhone", version: "17.2" },
    ],
    ["Mozilla/5.0 (iPad; CPU OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148", { type: "iPad", name: "iPad", version: "16.6" }],
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36", { type: "Android", name: "Google Pixel 8", version: "14" }],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15", { type: "MacOS", name: "macOS", version: "10.15.7" }],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", { type: "Windows", name: "Windows", version: "10" }],
    ["Mozilla/5.0 (X11; Linux x86_64) Gecko/20100101 Firefox/121.0", { type: "Linux", name: "Linux" }],
    ["MyClient/2.0 (windows nt 6.1)", { type: "Windows", name: "Windows", version: "7" }],
    ["WeatherApp/3 CFNetwork iphone", { type: "iOS", name: "iPhone", version: undefined }],
    ["curl/8.5.0", { type: "Unknown", name: "Unknown" }],
  ])("%s", (agent, expected) => {
    expect(detectDeviceType(agent)).toEqual(expected);
  });
});

// The kind of device a User-Agent text names: from a user-agent parser, else from the words the
// text contains.
import { UAParser } from "ua-parser-js";

export type DeviceType = "Windows" | "MacOS" | "Linux" | "Android" | "iOS" | "iPad" | "Unknown";

export interface DeviceDetection {
  type: DeviceType;
  name: string;
  version?: string;
}

const versionFrom = (text: string, pattern: RegExp) => pattern.exec(text)?.[1]?.replace(/_/g, ".");

function windowsVersion(text: string): string {
  if (/windows nt 10\.0/.test(text)) return "10/11";
  if (/windows nt 6\.3/.test(text)) return "8.1";
  if (/windows nt 6\.2/.test(text)) return "8";
  if (/windows nt 6\.1/.test(text)) return "7";
  return "Unknown";
}

export function legacyDetectDeviceType(userAgent: string): DeviceDetection {
  const text = userAgent.toLowerCase();
  if (text.includes("ipad")) return { type: "iPad", name: "iPad", version: versionFrom(text, /os (\d+[._]\d+)/) };
  if (text.includes("iphone") || text.includes("ipod")) return { type: "iOS", name: "iPhone", version: versionFrom(text, /os (\d+[._]\d+)/) };
  if (text.includes("android")) return { type: "Android", name: "Android", version: versionFrom(text, /android (\d+\.?\d*)/) };
  if (/windows|win32|win64|wow64/.test(text)) return { type: "Windows", name: "Windows", version: windowsVersion(text) };
  if (text.includes("macintosh") || text.includes("mac os x"))
    return { type: "MacOS", name: "macOS", version: versionFrom(text, /mac os x (\d+[._]\d+[._]?\d*)/) };
  if (text.includes("linux")) return { type: "Linux", name: "Linux" };
  return { type: "Unknown", name: "Unknown" };
}

/** The device of a User-Agent text; where the parser names no known system, the word rules decide. */
export function detectDeviceType(userAgent: string | null | undefined): DeviceDetection {
  if (!userAgent) return { type: "Unknown", name: "Unknown" };
  const parsed = new UAParser(userAgent).getResult();
  const os = (parsed.os.name ?? "").toLowerCase();
  const version = parsed.os.version || undefined;
  const model = parsed.device.model ?? "";
  const vendor = parsed.device.vendor ?? "";
  const kind = parsed.device.type ?? "";
  const text = userAgent.toLowerCase();
  const lowerModel = model.toLowerCase();
  if (os.includes("ios")) {
    if (kind === "tablet" || lowerModel.includes("ipad") || text.includes("ipad")) return { type: "iPad", name: model || "iPad", version };
    if (kind === "mobile" || lowerModel.includes("iphone") || text.includes("iphone") || text.includes("ipod"))
      return { type: "iOS", name: model || "iPhone", version };
  }
  if (os.includes("android")) return { type: "Android", name: `${vendor} ${model}`.trim() || "Android", version };
  if (os.includes("windows")) return { type: "Windows", name: "Windows", version };
  if (os.includes("mac os")) return { type: "MacOS", name: "macOS", version };
  if (os.includes("linux")) return { type: "Linux", name: "Linux" };
  return legacyDetectDeviceType(userAgent);
}

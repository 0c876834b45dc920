import { commands } from "./commands";

export interface InterfaceNetworkInfo {
  hostname: string;
  lanIp: string;
  wanIp: null;
  interfaces: { name: string; ip: string; type: "IPv4" | "IPv6"; internal: boolean }[];
}

const FALLBACK: InterfaceNetworkInfo = { hostname: "localhost", lanIp: "localhost", wanIp: null, interfaces: [] };

export async function getNetworkInfo(): Promise<InterfaceNetworkInfo> {
  try {
    const result = await commands.getNetworkInfo();
    if (result.status !== "ok") return { ...FALLBACK, interfaces: [] };
    const info = result.data;
    return {
      hostname: info.hostname,
      lanIp: info.lan_ipv4 || "localhost",
      wanIp: null,
      interfaces: (info.interfaces ?? []).map((item) => ({
        name: item.name,
        ip: item.ip,
        type: item.ip_type === "IPv4" ? "IPv4" : "IPv6",
        internal: item.is_loopback,
      })),
    };
  } catch (error) {
    console.error("Failed to get network info:", error);
    return { ...FALLBACK, interfaces: [] };
  }
}

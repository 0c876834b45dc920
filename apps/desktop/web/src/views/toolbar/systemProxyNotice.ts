import type { SystemProxyStatus } from "../../bindings/generated";
import type { SystemProxyAction } from "../../stores/proxyStore";

export type SystemProxyNotice =
  | { kind: "echo" }
  | { kind: "success"; text: string }
  | { kind: "error"; text: string };

/**
 * What a status message of the system-proxy channel means to the user. The echo of the user's own
 * switch, arriving while its marker is live, is absorbed; `keepMarker` says whether the marker survives.
 */
export function systemProxyNotice(
  status: Pick<SystemProxyStatus, "enabled" | "is_self_proxy">,
  marker: SystemProxyAction | undefined,
  now: number,
): { notice: SystemProxyNotice; keepMarker: boolean } {
  const live = marker && now < marker.expiresAt ? marker : undefined;
  if (live && status.enabled === live.enabled && (!live.expectSelf || status.is_self_proxy)) {
    return { notice: { kind: "echo" }, keepMarker: false };
  }
  const keepMarker = !!live;
  if (status.enabled && status.is_self_proxy) {
    return { notice: { kind: "success", text: "系统代理已恢复为 Kestrow" }, keepMarker };
  }
  if (status.enabled) return { notice: { kind: "error", text: "系统代理被其他软件修改，请重新开启" }, keepMarker };
  return { notice: { kind: "error", text: "系统代理被禁用，请重新开启" }, keepMarker };
}

// The hex view of a body: the byte count, a hint, and the renderer's drawing area.
import { memo, useEffect, useMemo, useRef } from "react";
import { usePreferences } from "../../../preferences/PreferencesProvider";
import { useThemeSwitcher } from "../../../preferences/themeSwitcher";
import { createHexViewer, hexDataBytes, type HexViewer } from "./hexViewer";

function accentStep7(element: HTMLElement): string | undefined {
  return getComputedStyle(element).getPropertyValue("--accent-7").trim() || undefined;
}

export function HexViewerComponent({ data }: { data: unknown }) {
  const bytes = useMemo(() => hexDataBytes(typeof data === "string" || data instanceof Uint8Array || data instanceof ArrayBuffer ? data : new Uint8Array(0)), [data]);
  const area = useRef<HTMLDivElement>(null);
  const viewer = useRef<HexViewer>(undefined);
  const bytesRef = useRef(bytes);
  bytesRef.current = bytes;
  const sent = useRef<Uint8Array>(undefined);
  const { resolvedTheme } = useThemeSwitcher();
  const { appearance } = usePreferences();
  const dark = resolvedTheme === "dark";

  useEffect(() => {
    const container = area.current!;
    const created = createHexViewer(container, {
      fontPx: 24,
      scrollBarWidthPx: 16,
      minBytesPerRow: 4,
      themePreset: dark ? "dark" : "light",
      theme: { background: dark ? "#000000" : "#FFFFFF", text: dark ? "#FFFFFF" : "#000000", selectionBg: accentStep7(container) },
      addressGapChars: 0.4,
      hexGapChars: 0.4,
      sectionGapChars: 0.8,
    });
    created.setData(bytesRef.current);
    sent.current = bytesRef.current;
    viewer.current = created;
    return () => {
      created.destroy();
      viewer.current = undefined;
    };
  }, [dark, appearance.accentColor]);

  useEffect(() => {
    if (!viewer.current || sent.current === bytes) return;
    viewer.current.setData(bytes);
    sent.current = bytes;
  }, [bytes]);

  return (
    <div className="hex-viewer" data-testid="hex-viewer">
      <div className="hex-viewer-info">
        <span data-testid="hex-byte-count">{bytes.length.toLocaleString()} bytes</span>
        <span className="hex-viewer-hint">拖拽以选择字节</span>
      </div>
      <div className="hex-viewer-area" ref={area} data-testid="hex-area" />
    </div>
  );
}

export const HexViewerV2 = memo(HexViewerComponent);

// A source application's icon: its native icon file, else the application's image by name, else a
// letter tile. A native icon that fails to load is tried once more a second later.
import { useEffect, useState } from "react";
import { LetterTile } from "../../components/LetterTile";
import { getIconPathByAppName, getNeedsInvertInDarkMode } from "../../helpers/appIcons";
import { convertFileSrc } from "../../shell/fileUrl";

export const NATIVE_ICON_RETRY_MS = 1000;

interface GlyphProps {
  processIconPath?: string | null;
  processLabel?: string;
  iconSize?: number;
  decorative?: boolean;
}

/** The image by name, or the letter tile: what a process without a usable native icon shows. */
function namedGlyph(label: string, size: number, decorative: boolean) {
  const image = getIconPathByAppName(label);
  if (!image) return <LetterTile name={label} size={size} radius={6} />;
  return (
    <img
      src={image}
      width={size}
      height={size}
      alt={decorative ? "" : label}
      className={`app-icon${getNeedsInvertInDarkMode(image) ? " invert-dark" : ""}`}
      data-testid="app-icon"
      style={{ borderRadius: 6 }}
    />
  );
}

/** The native icon file, with one retry; the named glyph while it has failed. */
function NativeGlyph({ path, label, size, decorative }: { path: string; label: string; size: number; decorative: boolean }) {
  const [attempt, setAttempt] = useState(0);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setAttempt(0);
    setFailed(false);
  }, [path]);
  useEffect(() => {
    if (!failed || attempt > 0) return;
    const timer = setTimeout(() => {
      setAttempt(1);
      setFailed(false);
    }, NATIVE_ICON_RETRY_MS);
    return () => clearTimeout(timer);
  }, [failed, attempt]);
  if (failed) return namedGlyph(label, size, decorative);
  return (
    <img
      key={attempt}
      src={convertFileSrc(path)}
      width={size}
      height={size}
      alt={decorative ? "" : label}
      className="local-file-icon"
      data-testid="native-app-icon"
      style={{ borderRadius: 6 }}
      onError={() => setFailed(true)}
    />
  );
}

export function ProcessAppGlyph({ processIconPath, processLabel = "unknown", iconSize = 24, decorative = false }: GlyphProps) {
  const path = (processIconPath ?? "").trim();
  return (
    <span className="process-app-glyph" aria-hidden={decorative || undefined} style={{ width: iconSize, height: iconSize }}>
      {path ? <NativeGlyph path={path} label={processLabel} size={iconSize} decorative={decorative} /> : namedGlyph(processLabel, iconSize, decorative)}
    </span>
  );
}

/** The glyph followed by the process name; the name is the tooltip. */
export function ProcessAppIcon({ processIconPath, processName }: { processIconPath?: string | null; processName?: string | null }) {
  const label = processName || "unknown";
  return (
    <span className="process-app-icon" title={label}>
      <ProcessAppGlyph processIconPath={processIconPath} processLabel={label} iconSize={16} decorative />
      <span className="process-app-name">{processName || "-"}</span>
    </span>
  );
}

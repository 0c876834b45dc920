// A source application's icon: its native icon file, else a letter tile.
import { LocalFileIcon } from "../../components/LocalFileIcon";

export function ProcessAppGlyph(props: { processIconPath?: string | null; processLabel?: string; iconSize?: number; decorative?: boolean }) {
  const { processLabel = "unknown", iconSize = 24 } = props;
  return (
    <span className="process-app-glyph" title={props.decorative ? undefined : processLabel} aria-hidden={props.decorative || undefined}>
      <LocalFileIcon path={props.processIconPath} name={processLabel} size={iconSize} radius={6} />
    </span>
  );
}

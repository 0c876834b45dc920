// An icon from a local file (through the shell's file address), or a letter tile when there is
// none or the image fails to load. A failed path is not tried again while the page lives.
import { useState } from "react";
import { convertFileSrc } from "../shell/fileUrl";
import { LetterTile } from "./LetterTile";

const failedPaths = new Set<string>();

export function LocalFileIcon(props: { path: string | null | undefined; name: string; size?: number; radius?: number; onError?(): void }) {
  const { size = 16 } = props;
  const path = (props.path ?? "").trim();
  const [failed, setFailed] = useState(() => failedPaths.has(path));
  if (!path || failed || failedPaths.has(path)) return <LetterTile name={props.name} size={size} radius={props.radius} />;
  return (
    <img
      src={convertFileSrc(path)}
      width={size}
      height={size}
      alt=""
      aria-hidden
      className="local-file-icon"
      style={{ borderRadius: props.radius ?? Math.max(4, Math.round(size / 4)) }}
      onError={() => {
        failedPaths.add(path);
        setFailed(true);
        props.onError?.();
      }}
    />
  );
}

// An icon from a local file (through the shell's file address), or a letter tile when there is
// none or the image fails to load. A failed path is not tried again while the page lives.
import { useState } from "react";
import { convertFileSrc } from "../shell/fileUrl";
import { LetterTile } from "./LetterTile";

const failedPaths = new Set<string>();

/** A local image file of size x size pixels with rounded corners. */
export function LocalFileImage(props: { path: string; size: number; radius?: number; className?: string; testId?: string; onError(): void }) {
  return (
    <img
      src={convertFileSrc(props.path)}
      width={props.size}
      height={props.size}
      alt=""
      aria-hidden
      className={props.className ?? "local-file-icon"}
      data-testid={props.testId}
      style={{ borderRadius: props.radius ?? Math.max(4, Math.round(props.size / 4)) }}
      onError={props.onError}
    />
  );
}

export function LocalFileIcon(props: { path: string | null | undefined; name: string; size?: number; radius?: number }) {
  const { size = 16 } = props;
  const path = (props.path ?? "").trim();
  const [failed, setFailed] = useState(() => failedPaths.has(path));
  if (!path || failed || failedPaths.has(path)) return <LetterTile name={props.name} size={size} radius={props.radius} />;
  return (
    <LocalFileImage
      path={path}
      size={size}
      radius={props.radius}
      onError={() => {
        failedPaths.add(path);
        setFailed(true);
      }}
    />
  );
}

// A grey tile with a name's first letter, where an icon would be.
export function LetterTile({ name, size = 16, radius }: { name: string; size?: number; radius?: number }) {
  const letter = name.trim().charAt(0).toUpperCase() || "?";
  return (
    <span
      className="letter-tile"
      aria-hidden
      data-testid="letter-tile"
      style={{
        width: size,
        height: size,
        borderRadius: radius ?? Math.max(4, Math.round(size / 4)),
        fontSize: Math.max(10, Math.round(size * 0.68)),
      }}
    >
      {letter}
    </span>
  );
}

export function AudioPlayer({ url }: { url: string }) {
  return (
    <div className="body-audio">
      <audio controls src={url} data-testid="body-audio" />
    </div>
  );
}

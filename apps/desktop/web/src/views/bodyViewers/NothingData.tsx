// A small grey text centred in the space it is given.
export function NothingData({ message }: { message: string }) {
  return (
    <div className="body-nothing" data-testid="nothing-data">
      {message}
    </div>
  );
}

export function BodySpinner() {
  return (
    <div className="body-nothing" data-testid="body-loading">
      <span className="body-spinner" aria-label="加载中" />
    </div>
  );
}

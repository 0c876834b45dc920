// Site icons of the sidebar's domains: asked of Kestrow once per domain while the page lives and
// shared by every icon of that domain; a domain without one shows its letter tile.
import { useEffect, useState } from "react";
import { commands } from "../../bindings/commands";
import { LetterTile } from "../../components/LetterTile";
import { LocalFileImage } from "../../components/LocalFileIcon";

/** The icon file of a domain, or null when it is known to have none. */
export const faviconCache = new Map<string, string | null>();
export const faviconRequests = new Map<string, Promise<string | null>>();

/** The trimmed path Kestrow names for the domain, or null on an error or a blank answer. */
export async function loadDomainFavicon(domain: string): Promise<string | null> {
  const result = await commands.getDomainFavicon(domain);
  if (result.status !== "ok" || typeof result.data !== "string") return null;
  return result.data.trim() || null;
}

function requestFavicon(key: string): Promise<string | null> {
  let pending = faviconRequests.get(key);
  if (!pending) {
    pending = loadDomainFavicon(key)
      .catch(() => null)
      .then((path) => {
        faviconCache.set(key, path);
        faviconRequests.delete(key);
        return path;
      });
    faviconRequests.set(key, pending);
  }
  return pending;
}

export function DomainFaviconIcon({ domain, size = 16, className }: { domain: string; size?: number; className?: string }) {
  const key = domain.trim();
  const [path, setPath] = useState<string | null | undefined>(() => faviconCache.get(key));

  useEffect(() => {
    if (!key) return;
    if (faviconCache.has(key)) {
      setPath(faviconCache.get(key));
      return;
    }
    setPath(undefined);
    let live = true;
    void requestFavicon(key).then((found) => {
      if (live) setPath(found);
    });
    return () => {
      live = false;
    };
  }, [key]);

  if (!key || !path) return <LetterTile name={key} size={size} />;
  return (
    <LocalFileImage
      path={path}
      size={size}
      className={`domain-favicon ${className ?? ""}`}
      testId="domain-favicon"
      onError={() => {
        faviconCache.set(key, null);
        setPath(null);
      }}
    />
  );
}

// The cURL converter (command line → structured request, and → code in many languages) is large and
// needs its shell grammar's WebAssembly modules, so it loads on first use. A failed load is reported to
// the caller and retried on the next use; nothing else in the page depends on it.

export type CurlConverter = typeof import("./curlConverterModule");

/** The structured form of a cURL command line, as the importers read it. */
export interface ParsedCurl {
  /** Lower case. */
  method: string;
  /** The whole URL with its query. */
  raw_url: string;
  url?: string;
  headers?: Record<string, string>;
  /** A text body, or structured data (a parsed JSON body or form fields). */
  data?: string | Record<string, unknown>;
  [key: string]: unknown;
}

type Loader = () => Promise<CurlConverter>;

const importConverter: Loader = () => import("./curlConverterModule");
let loader: Loader = importConverter;
let loading: Promise<CurlConverter> | null = null;

export function loadCurlConverter(): Promise<CurlConverter> {
  loading ??= loader().catch((error: unknown) => {
    loading = null;
    throw error;
  });
  return loading;
}

/** Parses one cURL command line; rejects when the converter cannot load or the line is no cURL command. */
export async function parserCurl(text: string): Promise<ParsedCurl> {
  const converter = await loadCurlConverter();
  return JSON.parse(converter.toJsonString(text)) as ParsedCurl;
}

/** The command line's body as curl would send it (see curlBodyAsSent); rejects as parserCurl does. */
export async function curlBodyAsSent(text: string): Promise<string | undefined> {
  return (await loadCurlConverter()).curlBodyAsSent(text);
}

/** Tests swap the loader (a failing load, or the converter built for Node); `undefined` restores it. */
export function setCurlConverterLoaderForTests(next: Loader | undefined): void {
  loader = next ?? importConverter;
  loading = null;
}

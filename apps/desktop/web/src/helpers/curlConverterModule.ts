// What the cURL converter's chunk holds: the converter itself, and the body of a command line as
// curl would send it, which the converter's structured output does not keep (it turns a body under
// the form type into fields, decoding it).
import { curlLongOpts, curlLongOptsShortened, curlShortOpts, parseArgs } from "curlconverter/dist/src/curl/opts.js";
import { tokenize } from "curlconverter/dist/src/shell/tokenizer.js";

export * from "curlconverter";

/**
 * The bytes of the first command's -d, --data, --data-ascii, --data-raw, --data-binary and --json
 * arguments as curl sends them (joined by "&", --json pieces by nothing); undefined when it has
 * none, when one of them is --data-urlencode (a field to build), or when one reads a file.
 */
export function curlBodyAsSent(text: string): string | undefined {
  const [command] = tokenize(text);
  if (!command) return undefined;
  const [global] = parseArgs(command[0], curlLongOpts, curlLongOptsShortened, curlShortOpts);
  const pieces = global.configs[0]?.data;
  if (!pieces?.length) return undefined;
  let body = "";
  for (const [index, [kind, word]] of pieces.entries()) {
    const value = word.toString();
    if (kind === "urlencode" || (kind !== "raw" && value.startsWith("@"))) return undefined;
    body += (index > 0 && kind !== "json" ? "&" : "") + value;
  }
  return body;
}

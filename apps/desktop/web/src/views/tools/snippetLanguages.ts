// The target languages of the code-snippet tool, in menu order, with the highlighting of their output.
import type { CurlConverter } from "../../helpers/curlConverter";

export type SnippetViewType = "http" | "json" | "javascript" | "text";

type Generator = { [K in keyof CurlConverter]: K extends `to${string}` ? (CurlConverter[K] extends (curl: string) => string ? K : never) : never }[keyof CurlConverter];

export interface SnippetLanguage {
  value: string;
  label: string;
  viewType: SnippetViewType;
  /** The converter's generator; none for "curl", which is shown as typed. */
  generator?: Generator;
}

const rows: [value: string, label: string, generator?: Generator][] = [
  ["curl", "cURL"],
  ["http", "HTTP", "toHTTP"],
  ["httpie", "HTTPie", "toHttpie"],
  ["wget", "Wget", "toWget"],
  ["json", "JSON", "toJsonString"],
  ["har", "HAR", "toHarString"],
  ["javascript", "JavaScript (fetch)", "toJavaScript"],
  ["javascript-jquery", "JavaScript (jQuery)", "toJavaScriptJquery"],
  ["javascript-xhr", "JavaScript (XHR)", "toJavaScriptXHR"],
  ["node", "Node.js (fetch)", "toNode"],
  ["node-axios", "Node.js (Axios)", "toNodeAxios"],
  ["node-got", "Node.js (Got)", "toNodeGot"],
  ["node-http", "Node.js (http)", "toNodeHttp"],
  ["node-ky", "Node.js (Ky)", "toNodeKy"],
  ["node-request", "Node.js (Request)", "toNodeRequest"],
  ["node-superagent", "Node.js (SuperAgent)", "toNodeSuperAgent"],
  ["python", "Python (requests)", "toPython"],
  ["python-http", "Python (http.client)", "toPythonHttp"],
  ["go", "Go", "toGo"],
  ["rust", "Rust (reqwest)", "toRust"],
  ["swift", "Swift", "toSwift"],
  ["kotlin", "Kotlin", "toKotlin"],
  ["java", "Java", "toJava"],
  ["java-httpurlconnection", "Java (HttpURLConnection)", "toJavaHttpUrlConnection"],
  ["java-jsoup", "Java (Jsoup)", "toJavaJsoup"],
  ["java-okhttp", "Java (OkHttp)", "toJavaOkHttp"],
  ["c", "C", "toC"],
  ["csharp", "C#", "toCSharp"],
  ["objective-c", "Objective-C", "toObjectiveC"],
  ["php", "PHP (cURL)", "toPhp"],
  ["php-guzzle", "PHP (Guzzle)", "toPhpGuzzle"],
  ["php-requests", "PHP (Requests)", "toPhpRequests"],
  ["ruby", "Ruby", "toRuby"],
  ["ruby-httparty", "Ruby (HTTParty)", "toRubyHttparty"],
  ["perl", "Perl", "toPerl"],
  ["lua", "Lua", "toLua"],
  ["julia", "Julia", "toJulia"],
  ["r", "R (httr)", "toR"],
  ["r-httr2", "R (httr2)", "toRHttr2"],
  ["matlab", "MATLAB", "toMATLAB"],
  ["dart", "Dart", "toDart"],
  ["elixir", "Elixir", "toElixir"],
  ["clojure", "Clojure", "toClojure"],
  ["ocaml", "OCaml", "toOCaml"],
  ["ansible", "Ansible", "toAnsible"],
  ["cfml", "CFML", "toCFML"],
  ["powershell-restmethod", "PowerShell (RestMethod)", "toPowershellRestMethod"],
  ["powershell-webrequest", "PowerShell (WebRequest)", "toPowershellWebRequest"],
];

function viewTypeOf(value: string): SnippetViewType {
  if (value === "curl" || value === "http") return "http";
  if (value === "json" || value === "har") return "json";
  if (value.startsWith("javascript") || value.startsWith("node")) return "javascript";
  return "text";
}

export const SNIPPET_LANGUAGES: readonly SnippetLanguage[] = rows.map(([value, label, generator]) => ({
  value,
  label,
  viewType: viewTypeOf(value),
  generator,
}));

const byValue = new Map(SNIPPET_LANGUAGES.map((language) => [language.value, language]));

export function findSnippetLanguage(value: string): SnippetLanguage | undefined {
  return byValue.get(value);
}

export function getLanguageViewType(value: string): SnippetViewType {
  return byValue.get(value)?.viewType ?? "text";
}

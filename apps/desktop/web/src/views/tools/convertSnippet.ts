// Turns a cURL command line into request code of one target language with the cURL converter.
import { loadCurlConverter } from "../../helpers/curlConverter";
import { findSnippetLanguage } from "./snippetLanguages";

export const SNIPPET_FAILURE_TEXT = "生成代码片段失败，请检查 cURL 是否有效。";

/** The code for `language`; the command itself for "curl" and unknown values. Rejects when the converter cannot read it. */
export async function convertSnippet(language: string, curl: string): Promise<string> {
  const generator = findSnippetLanguage(language)?.generator;
  if (!generator) return curl;
  const converter = await loadCurlConverter();
  const code = converter[generator](curl);
  // The JSON description is shown with four-space indentation whatever the converter chose.
  return language === "json" ? JSON.stringify(JSON.parse(code), null, 4) : code;
}

// Texts reduced for matching: decomposed, without diacritics, lower case, letters and digits only.

export function normalizeText(text: string): string {
  return text
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s-]/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
}

export const SPLIT_PATTERN = /[\s/\\|,:;()[\]{}<>@"'~!#$%^&*+=?`-]+/u;

export function tokenize(text: string): string[] {
  return normalizeText(text)
    .split(SPLIT_PATTERN)
    .filter((piece) => piece !== "");
}

// Ranks the palette's commands for a query: text matches scored by field, commands that take the
// detected input raised, registry order as the base bonus and tie-break.
import { translate } from "../../i18n/translations";
import { normalizeText, tokenize } from "./normalize";
import type { DetectedCommandInput, FilterTag, PaletteCommand } from "./paletteTypes";

const SCORE_PREFIX = 120;
const SCORE_CONTAINS = 96;
const SCORE_ALL_TOKENS = 84;
const SCORE_SOME_TOKENS = 48;
const SCORE_PER_TOKEN = 6;
export const INTENT_BOOST = 220;
const ORDER_BONUS = 200;

export interface LocalizedTexts {
  titles: string[];
  descriptions: string[];
  aliases: string[];
  categoryAndTags: string[];
}

function languagesFor(language: string): string[] {
  return [...new Set(["zh", "en", language, "es", "fr"])];
}

export function getLocalizedTexts(command: PaletteCommand, language: string): LocalizedTexts {
  const languages = languagesFor(language);
  return {
    titles: languages.map((l) => translate(l, command.titleKey)),
    descriptions: languages.map((l) => translate(l, command.descriptionKey)),
    aliases: [...command.aliases.zh, ...command.aliases.en, ...(command.aliasesByLocale?.[language] ?? [])],
    categoryAndTags: languages.flatMap((l) => [
      translate(l, `commandPalette.categories.${command.category}`),
      ...command.semanticTags.map((tag) => translate(l, `commandPalette.semanticTags.${tag}`)),
    ]),
  };
}

export function scoreField(texts: readonly string[], tokens: readonly string[]): number {
  const query = tokens.join(" ");
  let best = 0;
  for (const raw of texts) {
    const text = normalizeText(raw);
    if (!text) continue;
    if (text.startsWith(query)) return SCORE_PREFIX;
    let score = 0;
    if (text.includes(query)) score = SCORE_CONTAINS;
    else {
      const found = tokens.filter((token) => text.includes(token)).length;
      if (found === tokens.length) score = SCORE_ALL_TOKENS;
      else if (found > 0) score = SCORE_SOME_TOKENS + SCORE_PER_TOKEN * found;
    }
    best = Math.max(best, score);
  }
  return best;
}

export function scoreCommand(command: PaletteCommand, query: string, language: string): number {
  const tokens = tokenize(query);
  if (!tokens.length) return 1;
  const texts = getLocalizedTexts(command, language);
  const scored = (field: readonly string[], penalty: number) => {
    const score = scoreField(field, tokens);
    return score > 0 ? score - penalty : 0;
  };
  return Math.max(
    scored(texts.titles, 0),
    scored(texts.aliases, 8),
    scored(command.keywords, 10),
    scored(texts.categoryAndTags, 14),
    scored(texts.descriptions, 20),
  );
}

export interface RankedCommand {
  command: PaletteCommand;
  score: number;
}

export interface RankingInput {
  commands: readonly PaletteCommand[];
  query: string;
  language: string;
  filterTag: FilterTag;
  detectedInput: DetectedCommandInput | undefined;
}

export function getRankedCommands({ commands, query, language, filterTag, detectedInput }: RankingInput): RankedCommand[] {
  const intent = detectedInput && detectedInput.intent !== "plain-text" ? detectedInput.intent : undefined;
  const blank = !query.trim();
  const ranked: (RankedCommand & { rank: number })[] = [];
  for (const command of commands) {
    if (filterTag !== "all" && filterTag !== "recommended" && command.category !== filterTag) continue;
    const takesIntent = !!intent && command.intentKinds.includes(intent);
    if (filterTag === "recommended" && intent && !takesIntent) continue;
    const score = scoreCommand(command, query, language);
    const boost = takesIntent ? INTENT_BOOST : 0;
    if (score <= 0 && !blank && !boost) continue;
    ranked.push({ command, score, rank: boost + score + Math.max(0, ORDER_BONUS - command.order) });
  }
  ranked.sort((a, b) => b.rank - a.rank || a.command.order - b.command.order);
  return ranked.map(({ command, score }) => ({ command, score }));
}

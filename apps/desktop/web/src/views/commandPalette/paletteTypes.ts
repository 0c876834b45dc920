import type { ReactNode } from "react";
import type { RequestInitialData } from "../composer/requestModel";

export type CommandCategory = "tools" | "connectApps" | "rules" | "view" | "system";
export type SemanticTag = "url" | "curl" | "json" | "text" | "browser" | "terminal" | "mobile" | "proxy" | "certificate";
export type InputIntent = "curl" | "http-raw" | "openapi-json" | "json" | "url" | "plain-text";

export interface DetectedCommandInput {
  rawInput: string;
  intent: InputIntent;
  curl?: string;
  httpRaw?: string;
  json?: string;
  url?: string;
  requestInitialData?: RequestInitialData & { body?: string };
}

export interface CommandRunContext {
  rawInput: string;
  intent: InputIntent;
  parsed: DetectedCommandInput;
}

export interface PaletteCommand {
  id: string;
  icon: ReactNode;
  titleKey: string;
  descriptionKey: string;
  category: CommandCategory;
  semanticTags: SemanticTag[];
  aliases: { zh: string[]; en: string[] };
  aliasesByLocale?: Record<string, string[]>;
  keywords: string[];
  intentKinds: InputIntent[];
  order: number;
  run(context: CommandRunContext): void;
}

export const FILTER_TAGS = ["all", "recommended", "tools", "connectApps", "rules", "view", "system"] as const;
export type FilterTag = (typeof FILTER_TAGS)[number];

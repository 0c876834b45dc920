// Unsaved edits of a rule, kept in local storage so they survive a reload. Secrets never go
// there: an upstream proxy's password and the values of secret headers are left out, taken back
// from the saved rule where it has them, and otherwise asked for again.
import type { ForwardRule, RuleAction, StringMatcher } from "./types";

export const DRAFT_KEY_PREFIX = "kestrow_draft_rule_";
export const draftKey = (ruleId: string) => `${DRAFT_KEY_PREFIX}${ruleId}`;

const SECRET_HEADERS = new Set(["authorization", "cookie", "proxy-authorization"]);
export const isSecretHeader = (name: string) => SECRET_HEADERS.has(name.trim().toLowerCase());

type HeaderEntry = { key?: string; value?: string; [extra: string]: unknown };
type Operation = { type: string; entries?: HeaderEntry[]; [extra: string]: unknown };

/** Where a secret lives in a rule, and how to read or write it. */
interface SecretSlot {
  label: string;
  get(rule: ForwardRule): string | undefined;
  set(rule: ForwardRule, value: string | undefined): void;
}

const actionById = (rule: ForwardRule, id: unknown) => rule.actions.find((a) => a.id === id);

function secretSlots(rule: ForwardRule): SecretSlot[] {
  const slots: SecretSlot[] = [];
  for (const [name] of Object.entries(rule.match?.headers ?? {})) {
    if (!isSecretHeader(name)) continue;
    slots.push({
      label: `匹配条件 Header ${name}`,
      get: (r) => r.match?.headers?.[name]?.value || undefined,
      set: (r, value) => {
        const matcher = r.match?.headers?.[name] as StringMatcher | undefined;
        if (matcher) matcher.value = value ?? "";
      },
    });
  }
  for (const action of rule.actions) slots.push(...actionSecretSlots(action));
  return slots;
}

function actionSecretSlots(action: RuleAction): SecretSlot[] {
  const id = action.id;
  if (action.type === "select_upstream_proxy" && action.auth) {
    return [
      {
        label: "Upstream Proxy 密码",
        get: (r) => {
          const a = actionById(r, id);
          return a?.type === "select_upstream_proxy" ? a.auth?.password || undefined : undefined;
        },
        set: (r, value) => {
          const a = actionById(r, id);
          if (a?.type !== "select_upstream_proxy" || !a.auth) return;
          if (value === undefined) delete a.auth.password;
          else a.auth.password = value;
        },
      },
    ];
  }
  if (action.type === "forward") {
    return Object.keys(action.headers ?? {})
      .filter(isSecretHeader)
      .map((name) => ({
        label: `MapLocal Header ${name}`,
        get: (r) => {
          const a = actionById(r, id);
          return a?.type === "forward" ? a.headers?.[name] || undefined : undefined;
        },
        set: (r, value) => {
          const a = actionById(r, id);
          if (a?.type === "forward" && a.headers) a.headers[name] = value ?? "";
        },
      }));
  }
  if (action.type === "modify_request" || action.type === "modify_response") {
    const slots: SecretSlot[] = [];
    (action.operations as Operation[]).forEach((operation, opIndex) => {
      (operation.entries ?? []).forEach((entry, entryIndex) => {
        if (typeof entry.key !== "string" || !isSecretHeader(entry.key) || !("value" in entry)) return;
        const locate = (r: ForwardRule) => {
          const a = actionById(r, id);
          if (a?.type !== "modify_request" && a?.type !== "modify_response") return undefined;
          const found = (a.operations[opIndex] as Operation | undefined)?.entries?.[entryIndex];
          return found && found.key === entry.key ? found : undefined;
        };
        slots.push({
          label: `${action.type === "modify_request" ? "修改请求" : "修改响应"} Header ${entry.key}`,
          get: (r) => locate(r)?.value || undefined,
          set: (r, value) => {
            const found = locate(r);
            if (found) found.value = value ?? "";
          },
        });
      });
    });
    return slots;
  }
  return [];
}

/** The draft as it may be stored: every secret taken out. */
export function stripDraftSecrets(rule: ForwardRule): ForwardRule {
  const copy = structuredClone(rule);
  for (const slot of secretSlots(copy)) slot.set(copy, undefined);
  return copy;
}

export function saveDraft(storage: Storage, rule: ForwardRule): void {
  try {
    storage.setItem(draftKey(rule.id), JSON.stringify(stripDraftSecrets(rule)));
  } catch (error) {
    console.error("Failed to keep the rule draft", error);
  }
}

export function removeDraft(storage: Storage, ruleId: string): void {
  storage.removeItem(draftKey(ruleId));
}

export interface RestoredDraft {
  draft: ForwardRule;
  /** Secrets the draft left out that the saved rule cannot give back: the user enters them again. */
  missingSecrets: string[];
}

/** The stored draft of a rule with its secrets taken back from the saved rule; unreadable drafts are removed. */
export function loadDraft(storage: Storage, saved: ForwardRule): RestoredDraft | undefined {
  const text = storage.getItem(draftKey(saved.id));
  if (text === null) return undefined;
  let draft: ForwardRule;
  try {
    draft = JSON.parse(text) as ForwardRule;
    if (!draft || typeof draft !== "object" || draft.id !== saved.id || !Array.isArray(draft.actions)) throw new Error("not a rule");
  } catch {
    storage.removeItem(draftKey(saved.id));
    return undefined;
  }
  const missingSecrets: string[] = [];
  for (const slot of secretSlots(draft)) {
    const value = slot.get(saved);
    slot.set(draft, value);
    if (value === undefined) missingSecrets.push(slot.label);
  }
  return { draft, missingSecrets };
}

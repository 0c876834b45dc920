// The temporary breakpoint rules of "快速重试并断点": each is stored for one repeated request and
// must go when its hit ends. The retry that made one deletes it when its request is answered; a
// page reloaded (or a program restarted) meanwhile has lost that retry, so the main window also
// deletes such a rule when its hit is resolved, and sweeps away those left behind when it opens.
import { commands } from "../../bindings/commands";
import { useBreakpointStore } from "../../stores/breakpointStore";
import { logNativeError } from "../../stores/nativeErrorLog";

export const TEMPORARY_RULE_PREFIX = "tmp_retry_bp_";

const isTemporaryRule = (ruleId: string | null | undefined): ruleId is string => !!ruleId?.startsWith(TEMPORARY_RULE_PREFIX);

// Rules a retry of this page still owns: it deletes them itself and reports that deletion.
const heldByRetry = new Set<string>();

/** Marks a rule as owned by a running retry; answers the release. */
export function holdTemporaryRule(ruleId: string): () => void {
  heldByRetry.add(ruleId);
  return () => heldByRetry.delete(ruleId);
}

async function deleteTemporaryRule(ruleId: string): Promise<void> {
  try {
    const removed = await commands.deleteForwardRuleConfig(ruleId);
    if (removed.status !== "ok") console.error("删除临时断点规则失败", removed.error);
  } catch (error) {
    console.error("删除临时断点规则失败", error);
  }
}

const stillWaiting = (ruleId: string) => useBreakpointStore.getState().pending.some((hit) => hit.rule_id === ruleId);

/** A hit of a temporary rule has ended (after the store let it go): its rule goes unless still in use. */
export async function releaseTemporaryRuleOf(ruleId: string | null | undefined): Promise<void> {
  if (!isTemporaryRule(ruleId) || heldByRetry.has(ruleId) || stillWaiting(ruleId)) return;
  await deleteTemporaryRule(ruleId);
}

/** Deletes the stored temporary rules that no waiting hit and no retry of this page needs. */
export async function sweepTemporaryRules(): Promise<void> {
  let rules;
  try {
    rules = await commands.getForwardRulesConfig();
  } catch (error) {
    console.error("读取转发规则失败:", error);
    return;
  }
  if (rules.status !== "ok") return void logNativeError("读取转发规则失败:", rules.error);
  const left = rules.data.map((rule) => rule.id).filter((id) => isTemporaryRule(id) && !heldByRetry.has(id) && !stillWaiting(id));
  for (const id of left) await deleteTemporaryRule(id);
}

// Picks the form of an action by its kind.
import type { RuleAction } from "../../model/types";
import type { VariableSuggestion } from "../../model/variables";
import { ModifyRequestEditor, ModifyResponseEditor } from "./ModifyEditor";
import { ForwardEditor, MapRemoteEditor, RejectEditor } from "./ResolveEditors";
import { BreakpointEditor, DelayEditor, DnsEditor, RateLimitEditor, type StageScope } from "./StageEditors";
import { UpstreamProxyEditor } from "./UpstreamProxyEditor";
import "./actionEditors.css";

export interface ActionEditorProps {
  action: RuleAction;
  onChange(action: RuleAction): void;
  stageScope?: StageScope;
  variableSuggestions: readonly VariableSuggestion[];
  readOnly: boolean;
}

export function ActionEditor({ action, onChange, stageScope, variableSuggestions, readOnly }: ActionEditorProps) {
  const common = { onChange, readOnly } as { onChange(a: never): void; readOnly: boolean };
  switch (action.type) {
    case "map_remote":
      return <MapRemoteEditor {...common} action={action} variableSuggestions={variableSuggestions} />;
    case "forward":
      return <ForwardEditor {...common} action={action} variableSuggestions={variableSuggestions} />;
    case "modify_request":
      return <ModifyRequestEditor {...common} action={action} />;
    case "modify_response":
      return <ModifyResponseEditor {...common} action={action} />;
    case "reject":
      return <RejectEditor {...common} action={action} />;
    case "rate_limit":
      return <RateLimitEditor {...common} action={action} stageScope={stageScope} />;
    case "delay_request":
      return <DelayEditor {...common} action={action} phase="request" />;
    case "delay_response":
      return <DelayEditor {...common} action={action} phase="response" />;
    case "dns_resolve":
      return <DnsEditor {...common} action={action} />;
    case "breakpoint":
      return <BreakpointEditor {...common} action={action} stageScope={stageScope} />;
    case "select_upstream_proxy":
      return <UpstreamProxyEditor {...common} action={action} />;
    default:
      return null;
  }
}

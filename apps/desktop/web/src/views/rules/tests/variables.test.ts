import { describe, expect, test } from "vitest";
import { getActionSummary } from "../model/summaries";
import type { RuleAction, RuleMatchConfig } from "../model/types";
import {
  buildDynamicVars,
  buildVariableSuggestions,
  convertWildcardsToTemplates,
  findUndefinedVariables,
  previewTemplateConversion,
} from "../model/variables";

const wildcardMatch: RuleMatchConfig = {
  domains: [
    { type: "wildcard", value: "*.api.*" },
    { type: "template", value: "{env}.example.com" },
  ],
  path: { type: "wildcard", value: "/users/*" },
};

describe("variables of a rule", () => {
  test("wildcards are numbered across the domains, then the path; tokens keep their names", () => {
    expect(buildDynamicVars(wildcardMatch)).toEqual({
      wildcardVars: ["$1", "$2", "$3"],
      templateVars: ["$env"],
      domain: { wildcardVars: ["$1", "$2"], templateVars: ["$env"] },
      path: { wildcardVars: ["$3"], templateVars: [] },
    });
    expect(buildVariableSuggestions(buildDynamicVars(wildcardMatch))[0]).toEqual({ label: "$1", insertText: "1", documentation: "通配符捕获变量" });
  });

  test.each([
    ["built-ins and match variables are defined", "https://x/$host/$1", ["$1"], []],
    ["an unknown name is listed once", "$user/$user/$1/$host", ["$1"], ["$user"]],
    ["a number beyond the wildcards is listed", "/a/$2", ["$1"], ["$2"]],
  ])("%s", (_name, text, labels, expected) => {
    const suggestions = labels.map((label) => ({ label, insertText: label.slice(1), documentation: "" }));
    expect(findUndefinedVariables(text, suggestions)).toEqual(expected);
  });

  test("converting wildcards names them in match, targets and paths; an emptied name falls back", () => {
    const actions: RuleAction[] = [
      { type: "map_remote", id: "a", target: "http://localhost:3000/$1/$2/$3/$9" },
      { type: "forward", id: "b", subType: "local_dir", filePath: "/srv/$3" },
      { type: "forward", id: "c", subType: "content", content: "$1" },
    ];
    const names = ["sub", "", "user"];
    expect(previewTemplateConversion(wildcardMatch, names)).toEqual({ domains: "{sub}.api.{var2}, {env}.example.com", path: "/users/{user}" });
    const converted = convertWildcardsToTemplates({ ...wildcardMatch, domain: { type: "exact", value: "old" } }, actions, names);
    expect(converted.match).toEqual({
      domains: [
        { type: "template", value: "{sub}.api.{var2}" },
        { type: "template", value: "{env}.example.com" },
      ],
      path: { type: "template", value: "/users/{user}" },
    });
    expect(converted.actions.map((a) => getActionSummary(a))).toEqual(["http://localhost:3000/$sub/$var2/$user/", "/srv/$user", "静态内容已配置"]);
  });
});

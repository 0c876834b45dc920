import { describe, expect, it } from "vitest";
import { filterJsonText, sortJsonKeys, type JsonFilter } from "../jsonFilter";

const document = JSON.stringify({ items: [{ id: 1, name: "a" }, { id: 2, name: "b" }], total: 2 });

describe("filterJsonText", () => {
  const cases: [string, JsonFilter, unknown][] = [
    ["no tool shows the text as it is", { tool: "none", expression: ".items" }, document],
    ["a blank expression shows the text as it is", { tool: "jq", expression: "  " }, document],
    ["jq with one output is a list of one", { tool: "jq", expression: ".total" }, [2]],
    ["jq with two outputs lists both", { tool: "jq", expression: ".items[].id" }, [1, 2]],
    ["jq builds objects", { tool: "jq", expression: "{n: (.items | length)}" }, [{ n: 2 }]],
    ["jq select", { tool: "jq", expression: ".items[] | select(.id > 1) | .name" }, ["b"]],
    ["JSONPath lists every match", { tool: "jsonpath", expression: "$..id" }, [1, 2]],
    ["JSONPath with a filter", { tool: "jsonpath", expression: "$.items[?@.id == 2].name" }, ["b"]],
    ["JSONPath that matches nothing is an empty list", { tool: "jsonpath", expression: "$.missing" }, []],
  ];
  it.each(cases)("%s", async (_name, filter, expected) => {
    const outcome = await filterJsonText(document, filter);
    expect("text" in outcome).toBe(true);
    const text = (outcome as { text: string }).text;
    if (typeof expected === "string") expect(text).toBe(expected);
    else expect(JSON.parse(text)).toEqual(expected);
  });

  it("indents the result by two spaces", async () => {
    expect(await filterJsonText(document, { tool: "jq", expression: ".total" })).toEqual({ text: "[\n  2\n]" });
  });

  const failures: [string, string, JsonFilter][] = [
    ["a body that is not JSON", "not json", { tool: "jq", expression: "." }],
    ["a jq syntax error", document, { tool: "jq", expression: ".items[" }],
    ["a JSONPath syntax error", document, { tool: "jsonpath", expression: "$[" }],
  ];
  it.each(failures)("reports %s as an error", async (_name, text, filter) => {
    const outcome = await filterJsonText(text, filter);
    expect("error" in outcome && outcome.error.length > 0).toBe(true);
  });
});

describe("sortJsonKeys", () => {
  it("sorts object keys recursively and keeps array order", () => {
    const sorted = sortJsonKeys({ b: 1, a: [{ d: 1, c: 2 }, 3] });
    expect(JSON.stringify(sorted)).toBe('{"a":[{"c":2,"d":1},3],"b":1}');
  });
});

// The rule list beside an open rule, in headless Chromium against a fake Kestrow: every card fits
// the list's pane at the window size the dialog is used at.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { openPage, withFakeKestrowAndBrowser } from "./support.mjs";

const ARTIFACTS = process.env.KESTROW_WEB_ARTIFACTS ?? join(process.cwd(), "test-results");
const LONG = "A rule whose description runs on far longer than any list pane is wide, to be cut short";

const current = withFakeKestrowAndBrowser({ viewport: { width: 1400, height: 900 } });

const rejectRule = (id, host, description = id) => ({
  id,
  description,
  enabled: true,
  match: { domains: [{ type: "exact", value: host }] },
  actions: [{ type: "reject", id: `${id}-reject`, mode: "response", status: 451 }],
});

test("with a rule open at 1400 x 900 every card fits its pane: the long title is cut short, the switch is in view", async () => {
  current.fake.state.forwardRules = [
    rejectRule("long", "long.test", LONG),
    // No conditions: the card also carries the badge of a rule that matches everything.
    { id: "everything", description: `${LONG} (everything)`, enabled: true, match: {}, actions: [{ type: "delay_request", id: "d", delayMs: 1 }] },
    rejectRule("short", "short.test"),
  ];
  const page = await openPage(current.context, `${current.fake.url}?token=launch-secret#/`);
  await page.getByTestId("open-rules").click();
  await page.getByTestId("rules-dialog").waitFor();
  const card = (id) => page.locator(`[data-testid="rule-item"][data-rule-id="${id}"]`);
  await card("long").click();
  await page.locator('[data-testid="rule-editor"][data-rule-id="long"]').waitFor();
  // Hovering waits until the dialog has finished its opening animation, so the boxes hold still.
  await card("short").hover();

  const layout = await page.getByTestId("rule-list").evaluate((list) => {
    const viewport = list.querySelector(".rt-ScrollAreaViewport");
    const box = viewport.getBoundingClientRect();
    return {
      scrollWidth: viewport.scrollWidth,
      clientWidth: viewport.clientWidth,
      cards: [...list.querySelectorAll('[data-testid="rule-item"]')].map((item) => {
        const toggle = item.querySelector('[data-testid="rule-enabled"]');
        const at = toggle.getBoundingClientRect();
        const title = item.querySelector(".rule-item-title");
        const hit = document.elementFromPoint(at.left + at.width / 2, at.top + at.height / 2);
        return {
          id: item.dataset.ruleId,
          cardInPane: item.getBoundingClientRect().left >= box.left && item.getBoundingClientRect().right <= box.right,
          switchInPane: at.width > 0 && at.left >= box.left && at.right <= box.right,
          switchOnTop: !!hit && toggle.contains(hit),
          titleCut: title.scrollWidth > title.clientWidth && getComputedStyle(title).textOverflow === "ellipsis",
        };
      }),
    };
  });
  assert.ok(layout.scrollWidth <= layout.clientWidth, JSON.stringify(layout));
  assert.equal(await page.locator('[data-testid="rule-list"] .rt-ScrollAreaScrollbar[data-orientation="horizontal"]').count(), 0);
  assert.deepEqual(
    layout.cards.map(({ id, cardInPane, switchInPane, switchOnTop, titleCut }) => [id, cardInPane, switchInPane, switchOnTop, titleCut]),
    [
      ["long", true, true, true, true],
      ["everything", true, true, true, true],
      ["short", true, true, true, false],
    ],
  );
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, "rule-editor-1400x900.png") });
  assert.deepEqual(page.errors, []);
});

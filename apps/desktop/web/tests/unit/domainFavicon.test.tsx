// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const native = vi.hoisted(() => ({ asked: [] as string[], answer: (_domain: string): unknown => null }));
vi.mock("../../src/shell", () => ({
  isDesktopShell: true,
  currentLabel: () => "main",
  invoke: async (cmd: string, args: { domainOrUrl: string }) => {
    if (cmd !== "get_domain_favicon") throw `unexpected command ${cmd}`;
    native.asked.push(args.domainOrUrl);
    return native.answer(args.domainOrUrl);
  },
}));

import { DomainFaviconIcon, faviconCache, faviconRequests } from "../../src/views/mainWindow/DomainFaviconIcon";

beforeEach(() => {
  native.asked = [];
  faviconCache.clear();
  faviconRequests.clear();
});
afterEach(cleanup);

describe("DomainFaviconIcon", () => {
  it("asks once per domain for every icon showing it and loads the file through the page-file address", async () => {
    native.answer = () => "  /cache/kestrow/domain-favicons/a b.png ";
    render(
      <>
        <DomainFaviconIcon domain=" a.test " />
        <DomainFaviconIcon domain="a.test" size={24} />
      </>,
    );
    const images = await screen.findAllByTestId("domain-favicon");
    expect(native.asked).toEqual(["a.test"]);
    expect(images.map((image) => image.getAttribute("src"))).toEqual([
      "/asset?path=%2Fcache%2Fkestrow%2Fdomain-favicons%2Fa%20b.png",
      "/asset?path=%2Fcache%2Fkestrow%2Fdomain-favicons%2Fa%20b.png",
    ]);
    expect(images[1]!.getAttribute("width")).toBe("24");
  });

  it("a failed answer or a broken image leaves the letter tile, and the domain is not asked again", async () => {
    native.answer = (domain) => {
      if (domain === "bad.test") throw "no icon";
      return "/cache/broken.png";
    };
    const first = render(
      <>
        <DomainFaviconIcon domain="bad.test" />
        <DomainFaviconIcon domain="broken.test" size={40} />
      </>,
    );
    const image = await screen.findByTestId("domain-favicon");
    act(() => void fireEvent.error(image));
    const tiles = screen.getAllByTestId("letter-tile");
    expect(tiles.map((tile) => tile.textContent)).toEqual(["B", "B"]);
    expect([tiles[1]!.style.width, tiles[1]!.style.borderRadius, tiles[1]!.style.fontSize]).toEqual(["40px", "10px", "27px"]);
    first.unmount();
    render(
      <>
        <DomainFaviconIcon domain="bad.test" />
        <DomainFaviconIcon domain="broken.test" />
        <DomainFaviconIcon domain="" />
      </>,
    );
    expect(screen.getAllByTestId("letter-tile").map((tile) => tile.textContent)).toEqual(["B", "B", "?"]);
    expect(native.asked).toEqual(["bad.test", "broken.test"]);
  });
});

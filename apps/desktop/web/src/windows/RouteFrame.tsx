// What a window shows around its route: the window's title, and a plain message for an address
// that names no view (instead of an empty page).
import { Button, Flex, Heading, Text } from "@radix-ui/themes";
import { useEffect } from "react";
import { useLocation, useNavigate } from "react-router-dom";
import { currentLabel, reopenAsMainWindow } from "../shell";

export const DEFAULT_WINDOW_TITLE = "Kestrow Desktop";

/** The title of the window a route belongs to; none where the view sets its own (the settings tabs). */
export function windowTitleForPath(path: string): string | undefined {
  const first = path.split("/").filter(Boolean)[0];
  switch (first) {
    case undefined:
      return DEFAULT_WINDOW_TITLE;
    case "request":
      return path.endsWith("/detach") ? DEFAULT_WINDOW_TITLE : "Request Tool";
    case "breakpoints":
      return "Breakpoints";
    case "tools":
      return "Tool Workbench";
    case "settings":
      return undefined;
    default:
      return DEFAULT_WINDOW_TITLE;
  }
}

/** Keeps the document's title on the one of the current route's window. */
export function RouteWindowTitle() {
  const { pathname } = useLocation();
  useEffect(() => {
    const title = windowTitleForPath(pathname);
    if (title) document.title = title;
  }, [pathname]);
  return null;
}

/** The view of an address that matches no route. */
export function UnknownRoute() {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  // A tab opened on such an address is no main window yet: it becomes one as the page loads again.
  const home = () => (currentLabel() === "main" ? navigate("/") : reopenAsMainWindow());
  return (
    <Flex direction="column" align="center" justify="center" gap="3" height="100%" className="app-canvas" data-testid="view-unknown-route">
      <Heading size="4">没有这个页面</Heading>
      <Text size="2" color="gray">
        地址 #{pathname} 不对应任何界面。
      </Text>
      <Button onClick={home} data-testid="unknown-route-home">
        回到主界面
      </Button>
    </Flex>
  );
}

import { describe, expect, it } from "vitest";
import { toast } from "sonner";
import { createScopedToast } from "../../src/toast/Toaster";

const last = () => toast.getToasts().at(-1) as { title?: unknown; toasterId?: string; type?: string } | undefined;

describe("scoped toasts", () => {
  it("sends every kind to the given host", () => {
    const scoped = createScopedToast("dialog-1");
    scoped("plain");
    expect(last()).toMatchObject({ title: "plain", toasterId: "dialog-1" });
    scoped.error("bad", { duration: 1 });
    expect(last()).toMatchObject({ title: "bad", toasterId: "dialog-1", type: "error" });
    scoped.success("good");
    expect(last()).toMatchObject({ title: "good", toasterId: "dialog-1", type: "success" });
  });

  it("is the global function without an id", () => {
    expect(createScopedToast()).toBe(toast);
  });
});

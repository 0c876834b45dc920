import { CheckCircledIcon, CrossCircledIcon, ExclamationTriangleIcon, InfoCircledIcon, UpdateIcon } from "@radix-ui/react-icons";
import { createContext, useContext, useId, useMemo, type ReactNode } from "react";
import { Toaster as SonnerToaster, toast as globalToast, type ToasterProps } from "sonner";
import { useThemeSwitcher } from "../preferences/themeSwitcher";

export const TOAST_DURATION_MS = 3000;

const icons = {
  success: <CheckCircledIcon color="var(--green-9)" />,
  info: <InfoCircledIcon color="var(--blue-9)" />,
  warning: <ExclamationTriangleIcon color="var(--amber-9)" />,
  error: <CrossCircledIcon color="var(--red-9)" />,
  loading: <UpdateIcon className="kestrow-spin" />,
};

const toastOptions: ToasterProps["toastOptions"] = {
  className: "kestrow-toast",
};

/** The application-wide toast host. */
export function Toaster(props: ToasterProps) {
  const { theme } = useThemeSwitcher();
  return (
    <SonnerToaster
      position="bottom-center"
      theme={theme ?? "system"}
      icons={icons}
      toastOptions={toastOptions}
      {...props}
    />
  );
}

export type ToastFunction = typeof globalToast;

/** A toast function whose calls go to the host with the given id (the global one for none). */
export function createScopedToast(toasterId?: string): ToastFunction {
  if (!toasterId) return globalToast;
  const withId = <O extends object | undefined>(options: O) => ({ ...(options ?? {}), toasterId });
  const scoped = ((message: Parameters<ToastFunction>[0], options?: Parameters<ToastFunction>[1]) =>
    globalToast(message, withId(options))) as ToastFunction;
  const kinds = ["success", "info", "warning", "error", "message", "loading"] as const;
  for (const kind of kinds) {
    (scoped as unknown as Record<string, unknown>)[kind] = (message: never, options?: object) =>
      globalToast[kind](message, withId(options));
  }
  scoped.custom = (render, options) => globalToast.custom(render, withId(options));
  scoped.promise = ((promise: never, options?: object) =>
    globalToast.promise(promise, withId(options) as never)) as ToastFunction["promise"];
  scoped.dismiss = globalToast.dismiss;
  scoped.getHistory = globalToast.getHistory;
  scoped.getToasts = globalToast.getToasts;
  return scoped;
}

const ScopedToasterContext = createContext<string | undefined>(undefined);

/** Gives dialogs their own toast host so their toasts show above them. */
export function DialogToastProvider({ children, toasterId }: { children: ReactNode; toasterId?: string }) {
  const generated = useId();
  const id = toasterId ?? `dialog-toaster-${generated}`;
  return (
    <ScopedToasterContext.Provider value={id}>
      {children}
      <Toaster id={id} duration={TOAST_DURATION_MS} />
    </ScopedToasterContext.Provider>
  );
}

export function useScopedToast(): ToastFunction {
  const id = useContext(ScopedToasterContext);
  return useMemo(() => createScopedToast(id), [id]);
}

export { globalToast as toast };

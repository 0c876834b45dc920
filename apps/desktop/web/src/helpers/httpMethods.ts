// The colour each HTTP method is drawn in, wherever a method is shown.
export type MethodColor = "green" | "indigo" | "amber" | "red" | "violet" | "pink" | "gold" | "cyan" | "gray";

export const METHOD_COLORS: Record<string, MethodColor> = {
  GET: "green",
  POST: "indigo",
  PUT: "amber",
  DELETE: "red",
  PATCH: "violet",
  HEAD: "pink",
  OPTIONS: "gold",
  CONNECT: "cyan",
  NONE: "gray",
};

export const getMethodColor = (method: string | undefined): MethodColor => METHOD_COLORS[(method ?? "").toUpperCase()] ?? "gray";

export * from "./url";
export * from "./records";

export * from "./url";
export * from "./records";
export * from "./redact";
export * from "./curl";

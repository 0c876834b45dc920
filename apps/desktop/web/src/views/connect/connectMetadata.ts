// Reads the metadata blocks of the launch results; a missing field or one of the wrong type makes
// the whole block unusable (undefined), and the caller falls back to the plain message.
type Fields = Record<string, unknown>;

const isObject = (value: unknown): value is Fields => typeof value === "object" && value !== null && !Array.isArray(value);

function texts<K extends string>(source: Fields, keys: readonly K[]): Record<K, string> | undefined {
  const out = {} as Record<K, string>;
  for (const key of keys) {
    const value = source[key];
    if (typeof value !== "string") return undefined;
    out[key] = value;
  }
  return out;
}

const numberField = (source: Fields, key: string) => (typeof source[key] === "number" ? (source[key] as number) : undefined);

export interface TerminalMetadata {
  proxyHost: string;
  proxyPort: number;
  proxyUrl: string;
  runScriptPathUnix: string;
  runScriptPathWindows: string;
  certPath: string;
  commands: { runUnix: string; runWindows: string };
}

export function parseTerminalMetadata(metadata: unknown): TerminalMetadata | undefined {
  if (!isObject(metadata)) return undefined;
  const fields = texts(metadata, ["proxyHost", "proxyUrl", "runScriptPathUnix", "runScriptPathWindows", "certPath"] as const);
  const proxyPort = numberField(metadata, "proxyPort");
  if (!fields || proxyPort === undefined) return undefined;
  const commands = isObject(metadata.commands) ? metadata.commands : {};
  return {
    ...fields,
    proxyPort,
    commands: {
      runUnix: typeof commands.runUnix === "string" ? commands.runUnix : fields.runScriptPathUnix,
      runWindows: typeof commands.runWindows === "string" ? commands.runWindows : fields.runScriptPathWindows,
    },
  };
}

export interface DockerMetadata {
  dockerProxyHost: string;
  proxyPort: number;
  proxyUrl: string;
  dockerRunCommand: string;
  dockerfileEnv: string;
  composeSnippet: string;
  note?: string;
}

export function parseDockerMetadata(metadata: unknown): DockerMetadata | undefined {
  if (!isObject(metadata)) return undefined;
  const fields = texts(metadata, ["dockerProxyHost", "proxyUrl", "dockerRunCommand", "dockerfileEnv", "composeSnippet"] as const);
  const proxyPort = numberField(metadata, "proxyPort");
  if (!fields || proxyPort === undefined) return undefined;
  return { ...fields, proxyPort, note: typeof metadata.note === "string" ? metadata.note : undefined };
}

export interface MobileMetadata {
  deviceType: "android" | "ios";
  proxyHost: string;
  proxyPort: number;
  proxyAddress: string;
  certUrl: string;
}

export function parseMobileMetadata(metadata: unknown): MobileMetadata | undefined {
  if (!isObject(metadata)) return undefined;
  const fields = texts(metadata, ["proxyHost", "proxyAddress", "certUrl"] as const);
  const proxyPort = numberField(metadata, "proxyPort");
  const deviceType = metadata.deviceType;
  if (!fields || proxyPort === undefined || (deviceType !== "android" && deviceType !== "ios")) return undefined;
  return { ...fields, proxyPort, deviceType };
}

const ENV_NAME = /^[A-Za-z_][A-Za-z0-9_]*$/;

export interface ManualMetadata {
  localhostProxy: string;
  lanProxy: string;
  httpProxy: string;
  httpsProxy: string;
  certUrl: string;
  envVars: Record<string, string>;
  supportedTools: string[];
}

export function parseManualMetadata(metadata: unknown): ManualMetadata | undefined {
  if (!isObject(metadata)) return undefined;
  const fields = texts(metadata, ["localhostProxy", "lanProxy", "httpProxy", "httpsProxy", "certUrl"] as const);
  if (!fields || !isObject(metadata.envVars)) return undefined;
  // Variables without a usable value are not worth offering for copy, nor names a shell cannot export.
  const envVars = Object.fromEntries(
    Object.entries(metadata.envVars).filter(
      (entry): entry is [string, string] => ENV_NAME.test(entry[0]) && typeof entry[1] === "string" && entry[1] !== "",
    ),
  );
  const supportedTools = Array.isArray(metadata.supportedTools)
    ? metadata.supportedTools.filter((tool): tool is string => typeof tool === "string")
    : [];
  return { ...fields, envVars, supportedTools };
}

// One binding per native command, generated from the native command registry (generated.ts:
// lower camel case names, the command's parameters positionally, sent under their camel-case
// keys). Here each binding's answer becomes the result envelope: {status "ok", data} or
// {status "error", error: the native text}; a failure of the bridge itself propagates.
import { callCommand, type Result } from "./envelope";
import { createCommands, type CommandTransport, type Commands as NativeCommands } from "./generated";

type Enveloped<F> = F extends (...args: infer A) => Promise<infer T> ? (...args: A) => Promise<Result<T>> : never;

export type Commands = { [K in keyof NativeCommands]: Enveloped<NativeCommands[K]> };

// The generated functions hand back whatever the transport answers: here, the envelope.
const envelopeTransport: CommandTransport = {
  invoke: <T>(command: string, args: Record<string, unknown>) =>
    callCommand(command, args) as unknown as Promise<T>,
};

export const commands: Commands = createCommands(envelopeTransport) as unknown as Commands;

export { commandNames, inlineCommands } from "./generated";

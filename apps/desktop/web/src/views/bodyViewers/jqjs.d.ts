// Types of the pure-JavaScript jq evaluator, which ships none.
declare module "@michaelhomer/jqjs" {
  export function compile(program: string): (input: unknown) => Iterable<unknown>;
}

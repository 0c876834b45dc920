// Stands in for an ES2016 polyfill that a bundled library installs: every engine the page runs on has
// those built-ins, and the polyfill's helpers would evaluate strings, which the page's policy forbids.
export function shim(): void {}
export default { shim };

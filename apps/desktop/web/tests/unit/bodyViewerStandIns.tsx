// Stand-ins for the parts of the body viewers that need a real layout or a worker: the code
// editor shows the text and language it was given; the hex renderer draws nothing.
export function CodeEditorStandIn(props: { code: string; language: string }) {
  return (
    <pre data-testid="code" data-language={props.language}>
      {props.code}
    </pre>
  );
}

export const hexViewerStandIn = () => ({ setData() {}, setOptions() {}, setFontPx() {}, setTheme() {}, destroy() {} });

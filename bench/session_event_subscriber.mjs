// A window on Kestrow's bridge that subscribes to the live session events the way the page does and
// consumes every message (parses each frame, counts the events and gaps). Runs until SIGTERM, then
// prints "<events> <gap markers> <values dropped> <frames> <bytes>".
//
//   node --experimental-websocket session_event_subscriber.mjs <interface-url-with-token>
const [address] = process.argv.slice(2);
const url = new URL(address);
const token = url.searchParams.get('token');
const socket = new WebSocket(`ws://${url.host}/bridge?label=main&token=${token}`);

let events = 0;
let gaps = 0;
let missed = 0;
let frames = 0;
let bytes = 0;

socket.addEventListener('open', () => {
  socket.send(JSON.stringify({ id: 1, cmd: 'subscribe_session_events', args: { onEvent: '__CHANNEL__:1' } }));
});
socket.addEventListener('message', (message) => {
  frames += 1;
  bytes += message.data.length;
  const parsed = JSON.parse(message.data);
  for (const item of Array.isArray(parsed) ? parsed : [parsed]) {
    if (item.chan !== 1) continue;
    if (typeof item.gap === 'number') {
      gaps += 1;
      missed += item.gap;
    } else if (item.value && typeof item.value.type === 'string') {
      events += 1;
    }
  }
});
// Why the socket failed (a text frame that is not UTF-8, a reset...) and how far it had got.
socket.addEventListener('error', (failure) => {
  console.error(`subscriber: the bridge socket failed after ${frames} frames (${bytes} bytes): ${failure.message ?? 'no reason given'}`);
  process.exit(1);
});
socket.addEventListener('close', (closing) => {
  console.error(`subscriber: the bridge closed the socket after ${frames} frames: code ${closing.code} ${closing.reason}`);
  process.exit(1);
});
process.on('SIGTERM', () => {
  console.log(`${events} ${gaps} ${missed} ${frames} ${bytes}`);
  process.exit(0);
});

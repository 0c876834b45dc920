// A CONNECT tunnel through an HTTP proxy, shared by the load scripts: resolves with the socket once
// the proxy has answered 200, rejects with the proxy's status line otherwise.
import net from 'node:net';

export function connectTunnel(proxy, authority) {
  return new Promise((resolve, reject) => {
    const [host, port] = proxy.split(':');
    const socket = net.connect(Number(port), host);
    socket.setNoDelay(true);
    socket.once('error', reject);
    socket.once('connect', () => socket.write(`CONNECT ${authority} HTTP/1.1\r\nHost: ${authority}\r\n\r\n`));
    let head = '';
    const onData = (chunk) => {
      head += chunk.toString('latin1');
      if (!head.includes('\r\n\r\n')) return;
      socket.removeListener('data', onData);
      socket.removeListener('error', reject);
      if (!/^HTTP\/1\.[01] 200/.test(head)) return reject(new Error(`proxy answered ${head.split('\r\n')[0]}`));
      resolve(socket);
    };
    socket.on('data', onData);
  });
}

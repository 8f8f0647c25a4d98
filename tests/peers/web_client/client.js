// Connects to the console's web-client server, reads messages until it has seen every kind it
// is told to expect, checks the shape of each, and exits 0. Usage: node client.js URL KIND...
'use strict';
const WebSocket = require('ws');

const [url, ...expected] = process.argv.slice(2);
const seen = new Set();

// The stream writes figures that are not finite as bare NaN and Infinity.
function parse(text) {
  const patched = text.replace(/(?<=[:\[,]\s?)(-?Infinity|NaN)(?=[,\]}])/g, '"$1"');
  return JSON.parse(patched);
}

const shapes = {
  account_snapshot: (m) => typeof m.ts === 'number' && typeof m.data === 'object',
  quote_snapshot: (m) => typeof m.ts === 'number' && Array.isArray(m.data),
  connection_status: (m) => typeof m.data.ib_connected === 'boolean' && 'account_id' in m.data,
  pnlsingle_snapshot: (m) => typeof m.ts === 'number' && typeof m.data === 'object',
  quote_update: (m) => typeof m.data === 'object' && !('ts' in m),
  account_update: (m) => typeof m.data === 'object',
  pnlsingle_update: (m) => typeof m.data.conId === 'number',
  formula_update: (m) => typeof m.data.symbol === 'string' && typeof m.data.results === 'object' &&
                         typeof m.data.ts === 'number',
};

const socket = new WebSocket(url);
const timer = setTimeout(() => {
  console.error('timed out; seen: ' + [...seen].join(' '));
  process.exit(2);
}, 20000);

socket.on('message', (raw) => {
  const message = parse(raw.toString());
  const check = shapes[message.type];
  if (!check || !check(message)) {
    console.error('unexpected message: ' + raw.toString().slice(0, 300));
    process.exit(1);
  }
  seen.add(message.type);
  if (expected.every((kind) => seen.has(kind))) {
    clearTimeout(timer);
    console.log('seen ' + [...seen].join(' '));
    socket.close();
  }
});
socket.on('close', () => process.exit(expected.every((kind) => seen.has(kind)) ? 0 : 1));
socket.on('error', (error) => {
  console.error(String(error));
  process.exit(1);
});

// Times the independent gateway client of tests/peers/gateway_client on a stream that
// tick-stream wrote. A loopback server answers the client's greeting with the stream's first
// frame and, once the client has started its session, sends the rest at once; the time runs from
// then until the event of the last price tick. Prints the best of three runs in ticks a second.
//
//   node bench/ticks_peer.js STREAM TICKS     (TICKS: what tick-stream printed)
'use strict';
const fs = require('fs');
const net = require('net');
const path = require('path');
const { IBApi, EventName } =
    require(path.join(__dirname, '../tests/peers/gateway_client/node_modules/@stoqey/ib'));

const [file, countText] = process.argv.slice(2);
const bytes = fs.readFileSync(file);
const greetingLength = 4 + bytes.readUInt32BE(0);
const greeting = bytes.subarray(0, greetingLength);
const session = bytes.subarray(greetingLength);
const ticks = Number(countText);
// Prices and sizes come by turns; the stream ends with a price.
const prices = ticks / 2;

/// Calls `each` with every whole frame the client sends after its "API\0".
function frames(socket, each) {
  let pending = Buffer.alloc(0);
  let greeted = false;
  socket.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    if (!greeted) {
      if (pending.length < 4) return;
      pending = pending.subarray(4);
      greeted = true;
    }
    while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32BE(0)) {
      const length = pending.readUInt32BE(0);
      each(pending.subarray(4, 4 + length));
      pending = pending.subarray(4 + length);
    }
  });
}

function run() {
  return new Promise((resolve, reject) => {
    let started = 0n;
    const server = net.createServer((socket) => {
      let seen = 0;
      frames(socket, () => {
        // The first frame is the version range, the second starts the session.
        if (++seen === 1) socket.write(greeting);
        if (seen === 2) {
          started = process.hrtime.bigint();
          socket.write(session);
        }
      });
      socket.on('error', () => {});
    });
    const limit = setTimeout(() => reject(new Error('timed out')), 120000);
    server.listen(0, '127.0.0.1', () => {
      const ib = new IBApi({ host: '127.0.0.1', port: server.address().port, clientId: 1 });
      let count = 0;
      ib.on(EventName.error, () => {});
      ib.on(EventName.tickPrice, () => {
        if (++count !== prices) return;
        const seconds = Number(process.hrtime.bigint() - started) / 1e9;
        clearTimeout(limit);
        ib.disconnect();
        server.close();
        resolve(seconds);
      });
      ib.connect();
    });
  });
}

async function main() {
  let best = Infinity;
  for (let i = 0; i < 3; ++i) best = Math.min(best, await run());
  console.log(Math.round(ticks / best));
  process.exit(0);
}

main().catch((failure) => {
  console.error('ticks_peer: ' + failure.message);
  process.exit(1);
});

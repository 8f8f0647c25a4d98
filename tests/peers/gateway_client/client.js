// An independent gateway client against tessaline-sim: it makes every request the console's
// broker client makes and checks each reply against what scenario.yaml beside it holds, then
// checks the order requests the simulator printed. Exits 0 when all agree, 1 on a mismatch and
// 2 on a time-out.
//
//   node client.js PATH/TO/tessaline-sim
'use strict';
const { spawn } = require('child_process');
const net = require('net');
const path = require('path');
const readline = require('readline');
const { IBApi, EventName } = require('@stoqey/ib');

const simulator = process.argv[2];
const scenario = path.join(__dirname, 'scenario.yaml');
const ACCOUNT = 'DU0000001';
const CLIENT_ID = 3;
const AAPL = 1001;
const SPX = 1002;
// The chain's options are listed after the instruments, a call and a put for each strike.
const AAPL_200_CALL = 900003;
const AAPL_210_CALL = 900005;
const aaplStock = { conId: AAPL, symbol: 'AAPL', secType: 'STK', exchange: 'SMART',
                    currency: 'USD' };
const vertical = {
  symbol: 'AAPL', secType: 'BAG', exchange: 'SMART', currency: 'USD',
  comboLegs: [{ conId: AAPL_200_CALL, ratio: 1, action: 'BUY', exchange: 'SMART' },
              { conId: AAPL_210_CALL, ratio: 1, action: 'SELL', exchange: 'SMART' }],
};

class Mismatch extends Error {}
class TimeOut extends Error {}

let sim = null;
let simErrors = '';
const printed = [];

function finish(code, message) {
  (code === 0 ? console.log : console.error)('gateway peer: ' + message);
  if (code !== 0 && simErrors) console.error('tessaline-sim said:\n' + simErrors);
  if (sim) sim.kill('SIGTERM');
  process.exit(code);
}

// --- Comparisons

function same(actual, expected) {
  if (typeof expected === 'number' && typeof actual === 'number') {
    return Math.abs(actual - expected) <= 1e-9 * Math.max(1, Math.abs(expected));
  }
  if (expected instanceof RegExp) return typeof actual === 'string' && expected.test(actual);
  if (Array.isArray(expected)) {
    return Array.isArray(actual) && actual.length === expected.length &&
           expected.every((item, i) => same(actual[i], item));
  }
  if (expected && typeof expected === 'object') {
    return actual && typeof actual === 'object' &&
           Object.keys(expected).every((key) => same(actual[key], expected[key]));
  }
  return actual === expected;
}

function show(value) {
  return JSON.stringify(value, (key, item) => {
    if (item instanceof RegExp) return String(item);
    return item === undefined ? '(unset)' : item;
  });
}

/// Checks that `actual` has every field of `expected`; regular expressions match texts.
function expect(what, actual, expected) {
  if (!same(actual, expected)) {
    throw new Mismatch(`${what}: expected ${show(expected)}, got ${show(actual)}`);
  }
}

function expectThat(what, holds, detail) {
  if (!holds) throw new Mismatch(`${what}: ${detail}`);
}

// --- Waiting for replies

let ib = null;
// Broker errors a step waits for, as "id:code"; any other error fails the run.
const awaitedErrors = new Map();

/// Listens to the given events until a handler calls done(result); fails after a time limit.
function gather(what, handlers, limitMs = 10000) {
  return new Promise((resolve, reject) => {
    const attached = [];
    const detach = () => {
      clearTimeout(timer);
      for (const [event, listener] of attached) ib.off(event, listener);
    };
    const timer = setTimeout(() => {
      detach();
      reject(new TimeOut('timed out waiting for ' + what));
    }, limitMs);
    const done = (result) => {
      detach();
      resolve(result);
    };
    for (const [event, handler] of Object.entries(handlers)) {
      const listener = (...args) => {
        try {
          handler(done, ...args);
        } catch (failure) {
          detach();
          reject(failure);
        }
      };
      ib.on(event, listener);
      attached.push([event, listener]);
    }
  });
}

/// Resolves with the message of the broker error `code` for `id`.
function brokerError(id, code) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      awaitedErrors.delete(`${id}:${code}`);
      reject(new TimeOut(`timed out waiting for error ${code} of request ${id}`));
    }, 10000);
    awaitedErrors.set(`${id}:${code}`, (message) => {
      clearTimeout(timer);
      resolve(message);
    });
  });
}

// --- Starting the simulator

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/// Resolves true once the port takes connections, false if the simulator stops first.
async function listening(port, child) {
  for (let tries = 0; tries < 200 && child.exitCode === null; ++tries) {
    const open = await new Promise((resolve) => {
      const probe = net.connect(port, '127.0.0.1', () => { probe.destroy(); resolve(true); });
      probe.on('error', () => resolve(false));
    });
    if (open) return true;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return false;
}

async function startSimulator() {
  // Another program may take the free port before the simulator does; then try another.
  for (let attempt = 0; attempt < 3; ++attempt) {
    const port = await freePort();
    const child = spawn(simulator, ['--port', String(port), '--scenario', scenario],
                        { stdio: ['ignore', 'pipe', 'pipe'] });
    child.on('error', (failure) => finish(1, `cannot start ${simulator}: ${failure.message}`));
    child.stderr.on('data', (chunk) => { simErrors += chunk; });
    readline.createInterface({ input: child.stdout }).on('line', (line) => printed.push(line));
    const exited = new Promise((resolve) => child.on('exit', resolve));
    if (await listening(port, child)) {
      sim = child;
      exited.then((code) => {
        sim = null;
        finish(1, `tessaline-sim stopped early (exit ${code})`);
      });
      return port;
    }
    child.kill('SIGTERM');
    await exited;
  }
  throw new TimeOut('tessaline-sim did not start listening');
}

// --- The requests

async function connect(port) {
  ib = new IBApi({ host: '127.0.0.1', port, clientId: CLIENT_ID });
  ib.on(EventName.error, (error, code, id) => {
    const awaited = awaitedErrors.get(`${id}:${code}`);
    if (awaited) {
      awaitedErrors.delete(`${id}:${code}`);
      awaited(error.message);
    } else if (!(code >= 2100 && code < 2200)) {
      finish(1, `unexpected error ${code} for request ${id}: ${error.message}`);
    }
  });
  // The gateway's version, then the next order id and the accounts, in that order.
  let version = null;
  let firstOrderId = null;
  const greeted = gather('the greeting', {
    [EventName.server]: (done, serverVersion) => { version = serverVersion; },
    [EventName.nextValidId]: (done, orderId) => { firstOrderId = orderId; },
    [EventName.managedAccounts]: (done, accounts) => {
      expect('server version', version, 176);
      expect('first order id', firstOrderId, 1);
      expect('accounts', accounts, ACCOUNT);
      done(firstOrderId);
    },
  });
  ib.connect();
  return greeted;
}

/// Collects the ticks of one subscription until the last kind the simulator sends in a first
/// quote: the time and sales text, or for a combination its last price.
function ticks(tickerId, what, combination = false) {
  const seen = { price: {}, size: {}, generic: {}, text: {}, option: {} };
  const mine = (id) => id === tickerId;
  return gather(what, {
    [EventName.tickReqParams]: (done, id, minTick, bbo, permissions) => {
      if (mine(id)) seen.params = { minTick, bbo, permissions };
    },
    [EventName.marketDataType]: (done, id, type) => { if (mine(id)) seen.dataType = type; },
    [EventName.tickPrice]: (done, id, field, value) => {
      if (!mine(id)) return;
      seen.price[field] = value;
      if (combination && field === 4) done(seen);
    },
    [EventName.tickSize]: (done, id, field, value) => { if (mine(id)) seen.size[field] = value; },
    [EventName.tickGeneric]: (done, id, field, value) => {
      if (mine(id)) seen.generic[field] = value;
    },
    [EventName.tickOptionComputation]: (done, id, field, attrib, iv, delta, price, pvDividend,
                                        gamma, vega, theta, undPrice) => {
      if (mine(id)) {
        seen.option[field] = { iv, delta, price, pvDividend, gamma, vega, theta, undPrice };
      }
    },
    [EventName.tickString]: (done, id, field, value) => {
      if (!mine(id)) return;
      seen.text[field] = value;
      if (field === 48) done(seen);  // The last tick of a first quote.
    },
  });
}

async function marketData() {
  const stockTicks = ticks(101, 'the AAPL quote');
  ib.reqMktData(101, { conId: AAPL, exchange: 'SMART' }, '', false, false);
  const stock = await stockTicks;
  // This client reads the minimum tick as a whole number, so 0.01 arrives as 0.
  expect('AAPL request parameters', stock.params, { minTick: 0, bbo: 'SMART', permissions: 3 });
  expect('AAPL market data type', stock.dataType, 1);
  // Bid, ask, last, high, low, close and open; high and low 0.4 % and 0.7 % off the price,
  // yesterday's close 0.5 % below it.
  expect('AAPL prices', stock.price,
         { 1: 199.95, 2: 200.05, 4: 200, 6: 200.8, 7: 198.6, 9: 199, 14: 199 });
  // Sizes of the ask (10 + conId % 5 * 10), the last trade, the volume and the shares to borrow.
  // This client passes on no bid size (its field number is 0), so the bid's goes unchecked.
  expect('AAPL sizes', stock.size, { 3: 20, 5: 1, 8: 1000000, 89: 25000000 });
  expect('AAPL generic ticks', stock.generic, { 23: 0.27, 24: 0.3, 46: 3, 49: 0 });
  expect('AAPL time and sales', stock.text[48], /^200;1;\d{13};1000000;199\.8;false$/);
  ib.cancelMktData(101);

  const indexTicks = ticks(102, 'the SPX quote');
  ib.reqMktData(102, { symbol: 'SPX', secType: 'IND', exchange: 'CBOE', currency: 'USD' }, '',
                false, false);
  const index = await indexTicks;
  expect('SPX last', index.price[4], 5000);
  expectThat('SPX', !(1 in index.price) && !(2 in index.price), 'an index has no bid or ask');
  expectThat('SPX', !(5 in index.size) || index.size[5] === undefined,
             'an index trade has no size');
  ib.cancelMktData(102);

  const optionTicks = ticks(103, 'the AAPL 200 call quote');
  ib.reqMktData(103, { conId: AAPL_200_CALL, exchange: 'SMART' }, '', false, false);
  const option = await optionTicks;
  const last = option.price[4];
  expectThat('call price', last > 0, `${last} is no price`);
  expect('call bid and ask', option.price,
         { 1: Math.round((last - 0.01) * 100) / 100, 2: Math.round((last + 0.01) * 100) / 100 });
  const model = option.option[13];
  expectThat('call model', model !== undefined, 'no model computation');
  expect('call model', model, { iv: 0.3, price: last, pvDividend: 0, undPrice: 200 });
  expectThat('call greeks', model.delta > 0 && model.delta < 1 && model.gamma > 0 &&
             model.vega > 0 && model.theta < 0, JSON.stringify(model));
  expect('call bid computation', option.option[10], { iv: 0.3, price: option.price[1] });
  expect('call ask computation', option.option[11], { iv: 0.3, price: option.price[2] });
  // Open interest: 1000 + conId % 900.
  expect('call open interest', option.size, { 22: 1003, 27: 1003 });
  ib.cancelMktData(103);

  // The vertical's quote is made of its legs' quotes: buy the 200 call, sell the 210 call.
  const upperTicks = ticks(104, 'the AAPL 210 call quote');
  ib.reqMktData(104, { conId: AAPL_210_CALL, exchange: 'SMART' }, '', false, false);
  const upper = await upperTicks;
  ib.cancelMktData(104);
  const comboTicks = ticks(105, 'the vertical\'s quote', true);
  ib.reqMktData(105, vertical, '', false, false);
  const combo = await comboTicks;
  const round = (x) => Math.round(x * 1e6) / 1e6;
  const bid = round(option.price[1] - upper.price[2]);
  const ask = round(option.price[2] - upper.price[1]);
  expect('vertical quote', combo.price, { 1: bid, 2: ask, 4: round((bid + ask) / 2) });
  ib.cancelMktData(105);
}

async function depth() {
  const rows = [];
  const plain = gather('the AAPL book', {
    [EventName.updateMktDepth]: (done, id, position, operation, side, price, size) => {
      if (id !== 201) return;
      rows.push({ position, operation, side, price, size });
      if (rows.length === 10) done();
    },
  });
  ib.reqMktDepth(201, { conId: AAPL, exchange: 'SMART' }, 5, false);
  await plain;
  const expected = [];
  for (let side = 0; side < 2; ++side) {
    for (let level = 0; level < 5; ++level) {
      const price = side === 1 ? 199.95 - level * 0.01 : 200.05 + level * 0.01;
      expected.push({ position: level, operation: 0, side,
                      price: Math.round(price * 100) / 100, size: 100 * (level + 1) });
    }
  }
  expect('AAPL book', rows, expected);
  ib.cancelMktDepth(201, false);

  const smartRows = [];
  const smart = gather('the AAPL smart book', {
    [EventName.updateMktDepthL2]: (done, id, position, maker, operation, side, price, size,
                                   isSmart) => {
      if (id !== 202) return;
      smartRows.push({ position, maker, operation, side, price, size, isSmart });
      if (smartRows.length === 6) done();
    },
  });
  ib.reqMktDepth(202, { conId: AAPL, exchange: 'SMART' }, 3, true);
  await smart;
  expect('AAPL smart book', smartRows, [
    { position: 0, maker: 'SIM', operation: 0, side: 0, price: 200.05, size: 100, isSmart: true },
    { position: 1, maker: 'SIM', operation: 0, side: 0, price: 200.06, size: 200, isSmart: true },
    { position: 2, maker: 'SIM', operation: 0, side: 0, price: 200.07, size: 300, isSmart: true },
    { position: 0, maker: 'SIM', operation: 0, side: 1, price: 199.95, size: 100, isSmart: true },
    { position: 1, maker: 'SIM', operation: 0, side: 1, price: 199.94, size: 200, isSmart: true },
    { position: 2, maker: 'SIM', operation: 0, side: 1, price: 199.93, size: 300, isSmart: true },
  ]);
  ib.cancelMktDepth(202, true);
}

/// The contract details answering one request, in order.
function details(reqId, contract) {
  const found = [];
  const answered = gather(`contract details ${reqId}`, {
    [EventName.contractDetails]: (done, id, d) => { if (id === reqId) found.push(d); },
    [EventName.contractDetailsEnd]: (done, id) => { if (id === reqId) done(found); },
  });
  ib.reqContractDetails(reqId, contract);
  return answered;
}

async function contracts() {
  const stock = await details(301, { symbol: 'AAPL', secType: 'STK', exchange: 'SMART',
                                     currency: 'USD' });
  expect('AAPL details count', stock.length, 1);
  expect('AAPL details', stock[0], {
    contract: { conId: AAPL, symbol: 'AAPL', secType: 'STK', exchange: 'SMART',
                primaryExch: 'NASDAQ', currency: 'USD', localSymbol: 'AAPL',
                tradingClass: 'AAPL' },
    marketName: 'AAPL', minTick: 0.01, priceMagnifier: 1, validExchanges: 'SMART,NASDAQ',
    orderTypes: /(^|,)LMT(,|$)/, longName: 'APPLE INC', timeZoneId: 'US/Eastern',
    tradingHours: /^\d{8}:0400-\d{8}:2000$/, liquidHours: /^\d{8}:0930-\d{8}:1600$/,
    marketRuleIds: '26,26', stockType: 'COMMON', aggGroup: 1, underConId: 0,
  });

  const calls = await details(302, { symbol: 'AAPL', secType: 'OPT', strike: 200, right: 'C',
                                     exchange: 'SMART', currency: 'USD' });
  expect('AAPL 200 call details count', calls.length, 1);
  const call = calls[0];
  // The date of the last trade comes with its time and zone, parted by spaces; this client keeps
  // that field whole, so the day is taken from the real expiration date.
  const expiration = call.realExpirationDate;
  expect('AAPL 200 call details', call, {
    contract: { conId: AAPL_200_CALL, symbol: 'AAPL', secType: 'OPT',
                lastTradeDateOrContractMonth: `${expiration} 16:00:00 US/Eastern`, strike: 200,
                right: 'C', multiplier: 100, exchange: 'SMART', currency: 'USD',
                tradingClass: 'AAPL',
                localSymbol: `AAPL  ${expiration.slice(2)}C00200000` },
    realExpirationDate: /^\d{8}$/, contractMonth: expiration.slice(0, 6), underConId: AAPL,
    underSymbol: 'AAPL', underSecType: 'STK', marketRuleIds: '26', minTick: 0.01,
    longName: 'APPLE INC', validExchanges: 'SMART', aggGroup: 1,
  });

  const unknown = brokerError(303, 200);
  ib.reqContractDetails(303, { symbol: 'ZZZZ', secType: 'STK', exchange: 'SMART' });
  expect('unknown contract', await unknown, /No security definition/);
  return expiration;
}

async function marketRules() {
  const rules = {};
  const answered = gather('market rules 26 and 110', {
    [EventName.marketRule]: (done, id, increments) => {
      rules[id] = increments;
      if (26 in rules && 110 in rules) done();
    },
  });
  // Both in flight at once.
  ib.reqMarketRule(26);
  ib.reqMarketRule(110);
  await answered;
  expect('market rule 26', rules[26], [{ lowEdge: 0, increment: 0.01 }]);
  expect('market rule 110', rules[110],
         [{ lowEdge: 0, increment: 0.01 }, { lowEdge: 3, increment: 0.05 }]);
}

async function optionChains(expiration) {
  const chains = [];
  const answered = gather('the AAPL option parameters', {
    [EventName.securityDefinitionOptionParameter]: (done, id, exchange, underConId, tradingClass,
                                                    multiplier, expirations, strikes) => {
      if (id === 401) {
        chains.push({ exchange, underConId, tradingClass, multiplier, expirations, strikes });
      }
    },
    [EventName.securityDefinitionOptionParameterEnd]: (done, id) => { if (id === 401) done(); },
  });
  ib.reqSecDefOptParams(401, 'AAPL', '', 'STK', AAPL);
  await answered;
  // Sets, in the gateway's protocol; the checks sort them.
  for (const chain of chains) {
    chain.expirations = [...chain.expirations].sort();
    chain.strikes = [...chain.strikes].sort((a, b) => a - b);
  }
  expect('AAPL option parameters', chains, [{
    exchange: 'SMART', underConId: AAPL, tradingClass: 'AAPL', multiplier: 100,
    expirations: [expiration], strikes: [190, 200, 210],
  }]);
}

/// The bars of one request, up to the end marker.
function bars(reqId, duration, size) {
  const found = [];
  const answered = gather(`bars ${reqId}`, {
    [EventName.historicalData]: (done, id, time, open, high, low, close, volume, count, wap) => {
      if (id !== reqId) return;
      if (String(time).startsWith('finished')) return done(found);
      found.push({ time, open, high, low, close, volume, count, wap });
    },
    [EventName.historicalDataEnd]: (done, id) => { if (id === reqId) done(found); },
  });
  ib.reqHistoricalData(reqId, { conId: AAPL, symbol: 'AAPL', secType: 'STK', exchange: 'SMART',
                                currency: 'USD' },
                       '', duration, size, 'TRADES', 0, 1, false);
  return answered;
}

/// A bar's day of the week, 0 for Sunday, from its "YYYYMMDD..." time.
function weekday(time) {
  const text = String(time);
  return new Date(Date.UTC(+text.slice(0, 4), +text.slice(4, 6) - 1, +text.slice(6, 8))).getUTCDay();
}

function checkBars(what, list, [fewest, most], datePattern) {
  expectThat(`${what} count`, list.length >= fewest && list.length <= most,
             `${list.length} bars, not ${fewest} to ${most}`);
  for (const bar of list) {
    expect(`${what} date`, bar.time, datePattern);
    expectThat(`${what} ${bar.time} weekday`, weekday(bar.time) % 6 !== 0, 'a bar on a weekend');
    expectThat(`${what} ${bar.time}`,
               bar.high >= Math.max(bar.open, bar.close) &&
               bar.low <= Math.min(bar.open, bar.close) && bar.low > 0,
               JSON.stringify(bar));
    expectThat(`${what} ${bar.time} volume`, bar.volume >= 1000 &&
               bar.count === Math.floor(bar.volume / 10), JSON.stringify(bar));
    expect(`${what} ${bar.time} average`, bar.wap,
           Math.round((bar.open + bar.high + bar.low + bar.close) / 4 * 1e4) / 1e4);
  }
  const dates = list.map((bar) => bar.time);
  expect(`${what} order`, dates, [...dates].sort());
  // Today's bar closes at the price; before the session opens the newest bar is the last
  // trading day's, which closed at yesterday's close.
  const newest = String(list[list.length - 1].time).slice(0, 8);
  expect(`${what} newest close`, list[list.length - 1].close,
         newest === newYorkToday() ? 200 : 199);
}

/// Today's date in New York as "YYYYMMDD", the date the gateway's sessions keep.
function newYorkToday() {
  const parts = new Intl.DateTimeFormat('en-CA', {
    timeZone: 'America/New_York', year: 'numeric', month: '2-digit', day: '2-digit',
  }).formatToParts(new Date());
  const part = (type) => parts.find((each) => each.type === type).value;
  return `${part('year')}${part('month')}${part('day')}`;
}

async function history() {
  // Ten calendar days hold six to eight weekdays, less at most two holidays; an hour's bars
  // open from 09:30 of the last trading day, up to 15:30 or the present hour.
  checkBars('daily bars', await bars(501, '10 D', '1 day'), [4, 8], /^\d{8}$/);
  const hourly = await bars(502, '1 D', '1 hour');
  checkBars('hourly bars', hourly, [1, 7], /^\d{8} \d\d:30:00 US\/Eastern$/);
  expect('hourly bar times', hourly.map((bar) => String(bar.time).slice(9, 14)),
         ['09:30', '10:30', '11:30', '12:30', '13:30', '14:30', '15:30'].slice(0, hourly.length));
  const refused = brokerError(503, 321);
  ib.reqHistoricalData(503, { conId: AAPL, exchange: 'SMART' }, '', '1 D', '7 fortnights',
                       'TRADES', 0, 1, false);
  expect('refused bars', await refused, /bar size/);
}

async function fundamentals() {
  for (const [reqId, type] of [[601, 'ReportSnapshot'], [602, 'ReportsFinSummary']]) {
    const answered = gather(`the ${type} report`, {
      [EventName.fundamentalData]: (done, id, data) => { if (id === reqId) done(data); },
    });
    ib.reqFundamentalData(reqId, { conId: AAPL, symbol: 'AAPL', secType: 'STK',
                                   exchange: 'SMART', currency: 'USD' }, type);
    const xml = await answered;
    expect(`${type} report`, xml,
           new RegExp(`^<\\?xml .*<${type} [^>]*><Issue Symbol="AAPL" ConId="1001">`, 's'));
  }
  const refused = brokerError(603, 430);
  ib.reqFundamentalData(603, { conId: AAPL, symbol: 'AAPL', secType: 'STK', exchange: 'SMART',
                               currency: 'USD' }, 'NoSuchReport');
  expect('unknown report', await refused, /fundamentals data .* not available/);
}

async function account() {
  const values = {};
  const portfolio = [];
  let time = null;
  const answered = gather('the account download', {
    [EventName.updateAccountValue]: (done, key, value, currency, name) => {
      values[key] = { value, currency, name };
    },
    [EventName.updatePortfolio]: (done, contract, position, marketPrice, marketValue, averageCost,
                                  unrealized, realized, name) => {
      portfolio.push({ contract, position, marketPrice, marketValue, averageCost, unrealized,
                       realized, name });
    },
    [EventName.updateAccountTime]: (done, stamp) => { time = stamp; },
    [EventName.accountDownloadEnd]: (done, name) => done(name),
  });
  ib.reqAccountUpdates(true, ACCOUNT);
  expect('account download end', await answered, ACCOUNT);
  // 100 AAPL bought at 180, now at 200.
  const usd = (value) => ({ value, currency: 'USD', name: ACCOUNT });
  expect('account values', values, {
    NetLiquidation: usd('120000.00'), TotalCashValue: usd('100000.00'),
    GrossPositionValue: usd('20000.00'), UnrealizedPnL: usd('2000.00'),
    RealizedPnL: usd('0.00'), AccruedCash: usd('12.50'),
  });
  expect('portfolio', portfolio, [{
    contract: { conId: AAPL, symbol: 'AAPL', secType: 'STK', primaryExch: 'NASDAQ',
                currency: 'USD', localSymbol: 'AAPL', tradingClass: 'AAPL' },
    position: 100, marketPrice: 200, marketValue: 20000, averageCost: 180, unrealized: 2000,
    realized: 0, name: ACCOUNT,
  }]);
  expect('account time', time, /^\d\d:\d\d$/);

  const held = [];
  const positions = gather('the positions', {
    [EventName.position]: (done, name, contract, position, avgCost) => {
      held.push({ name, contract, position, avgCost });
    },
    [EventName.positionEnd]: (done) => done(),
  });
  ib.reqPositions();
  await positions;
  expect('positions', held, [{
    name: ACCOUNT, position: 100, avgCost: 180,
    contract: { conId: AAPL, symbol: 'AAPL', secType: 'STK', exchange: 'SMART', currency: 'USD',
                localSymbol: 'AAPL', tradingClass: 'AAPL' },
  }]);

  const pnl = gather('the account PnL', {
    [EventName.pnl]: (done, id, daily, unrealized, realized) => {
      if (id === 701) done({ daily, unrealized, realized });
    },
  });
  ib.reqPnL(701, ACCOUNT, '');
  // The day's change from yesterday's close at 199.
  expect('account PnL', await pnl, { daily: 100, unrealized: 2000, realized: 0 });
  const single = gather('the AAPL PnL', {
    [EventName.pnlSingle]: (done, id, position, daily, unrealized, realized, value) => {
      if (id === 702) done({ position, daily, unrealized, realized, value });
    },
  });
  ib.reqPnLSingle(702, ACCOUNT, '', AAPL);
  expect('AAPL PnL', await single,
         { position: 100, daily: 100, unrealized: 2000, realized: 0, value: 20000 });
  ib.cancelPnL(701);
  ib.cancelPnLSingle(702);
}

/// Open orders and their statuses until the end of the listing.
function openOrders(request) {
  const orders = {};
  const answered = gather('the open orders', {
    [EventName.openOrder]: (done, id, contract, order, state) => {
      orders[id] = { contract, order, state };
    },
    [EventName.orderStatus]: (done, id, status, filled, remaining, avgFillPrice, permId, parentId,
                              lastFillPrice, clientId) => {
      if (orders[id]) orders[id].status = { status, filled, remaining, parentId, clientId };
    },
    [EventName.openOrderEnd]: (done) => done(orders),
  });
  request();
  return answered;
}

async function othersOrders() {
  const orders = await openOrders(() => ib.reqAllOpenOrders());
  expect('open orders of all clients', Object.keys(orders), ['5', '6']);
  expect('the other client\'s buy', orders[5], {
    contract: { conId: AAPL, symbol: 'AAPL', secType: 'STK' },
    order: { orderId: 5, clientId: 7, action: 'BUY', totalQuantity: 10, orderType: 'LMT',
             lmtPrice: 150, tif: 'GTC', account: ACCOUNT, parentId: 0 },
    state: { status: 'Submitted' },
    status: { status: 'Submitted', filled: 0, remaining: 10, parentId: 0, clientId: 7 },
  });
  expect('its child stop', orders[6], {
    order: { orderId: 6, clientId: 7, action: 'SELL', totalQuantity: 10, orderType: 'STP',
             auxPrice: 140, parentId: 5 },
    status: { status: 'Submitted', remaining: 10, parentId: 5, clientId: 7 },
  });
  expectThat('permanent ids', orders[5].order.permId > 0 &&
             orders[6].order.permId !== orders[5].order.permId, 'not distinct');
}

/// The orders the gateway has finished with, in the order it lists them.
function completedOrders() {
  const finished = [];
  const answered = gather('the completed orders', {
    [EventName.completedOrder]: (done, contract, order, state) => {
      finished.push({ contract, order, state });
    },
    [EventName.completedOrdersEnd]: (done) => done(finished),
  });
  ib.reqCompletedOrders(false);
  return answered;
}

/// Places an order and gathers what the gateway says of it until `until` holds.
function place(orderId, contract, order, until) {
  const seen = { opens: [], statuses: [], executions: [], commissions: [] };
  const answered = gather(`order ${orderId}`, {
    [EventName.openOrder]: (done, id, c, o, state) => {
      if (id !== orderId) return;
      seen.opens.push({ contract: c, order: o, state });
      if (until(seen)) done(seen);
    },
    [EventName.orderStatus]: (done, id, status, filled, remaining, avgFillPrice, permId,
                              parentId, lastFillPrice, clientId) => {
      if (id !== orderId) return;
      seen.statuses.push({ status, filled, remaining, avgFillPrice, lastFillPrice, clientId });
      if (until(seen)) done(seen);
    },
    [EventName.execDetails]: (done, id, c, execution) => {
      if (execution.orderId !== orderId) return;
      seen.executions.push({ contract: c, execution });
      if (until(seen)) done(seen);
    },
    [EventName.commissionReport]: (done, report) => {
      seen.commissions.push(report);
      if (until(seen)) done(seen);
    },
  });
  ib.placeOrder(orderId, contract, order);
  return answered;
}

async function orders(firstId) {
  const limitId = firstId;
  const adaptiveId = firstId + 1;
  const comboId = firstId + 2;
  const indexId = firstId + 3;

  const limit = await place(limitId, aaplStock,
                            { action: 'BUY', totalQuantity: 5, orderType: 'LMT', lmtPrice: 190,
                              tif: 'DAY', transmit: true },
                            (seen) => seen.statuses.length > 0);
  expect('limit order', limit.opens[0], {
    contract: { conId: AAPL, symbol: 'AAPL', secType: 'STK' },
    order: { orderId: limitId, clientId: CLIENT_ID, action: 'BUY', totalQuantity: 5,
             orderType: 'LMT', lmtPrice: 190, tif: 'DAY', account: ACCOUNT },
    state: { status: 'Submitted' },
  });
  expect('limit order status', limit.statuses[0],
         { status: 'Submitted', filled: 0, remaining: 5, clientId: CLIENT_ID });

  // Marketable: fills at the ask, and the position and the account follow.
  const moved = gather('the position after the fill', {
    [EventName.position]: (done, name, contract, position, avgCost) => {
      if (contract.conId === AAPL) done({ position, avgCost });
    },
  });
  const adaptive = await place(adaptiveId, aaplStock,
                               { action: 'BUY', totalQuantity: 2, orderType: 'LMT',
                                 lmtPrice: 201, tif: 'DAY', transmit: true,
                                 algoStrategy: 'Adaptive',
                                 algoParams: [{ tag: 'adaptivePriority', value: 'Normal' }] },
                               (seen) => seen.commissions.length > 0 &&
                                         seen.statuses.some((s) => s.status === 'Filled'));
  expect('adaptive order', adaptive.opens[0], {
    order: { orderId: adaptiveId, action: 'BUY', totalQuantity: 2, orderType: 'LMT',
             lmtPrice: 201, algoStrategy: 'Adaptive',
             algoParams: [{ tag: 'adaptivePriority', value: 'Normal' }], clearingIntent: '',
             solicited: false, whatIf: false },
    state: { status: 'Submitted' },
  });
  // Accepted first, with nothing filled yet, then filled.
  expect('adaptive order accepted', adaptive.statuses[0],
         { status: 'Submitted', filled: 0, remaining: 2, avgFillPrice: 0, lastFillPrice: 0 });
  expect('adaptive order filled', adaptive.statuses[adaptive.statuses.length - 1],
         { status: 'Filled', filled: 2, remaining: 0, avgFillPrice: 200.05,
           lastFillPrice: 200.05 });
  expect('adaptive order execution', adaptive.executions, [{
    contract: { conId: AAPL, symbol: 'AAPL' },
    execution: { orderId: adaptiveId, clientId: CLIENT_ID, exchange: 'NASDAQ', side: 'BOT',
                 shares: 2, price: 200.05, cumQty: 2, avgPrice: 200.05, acctNumber: ACCOUNT,
                 execId: /^[0-9a-f]{12}\.\d{4}\.01\.01$/ },
  }]);
  // No profit was realized, and the report leaves it and the yield unset.
  expect('adaptive order commission', adaptive.commissions, [{
    execId: adaptive.executions[0].execution.execId, commission: 1, currency: 'USD',
    realizedPNL: undefined, yield: undefined,
  }]);
  expect('position after the fill', await moved,
         { position: 102, avgCost: (100 * 180 + 2 * 200.05) / 102 });

  const reported = [];
  const executions = gather('the executions', {
    [EventName.execDetails]: (done, id, contract, execution) => {
      if (id === 801) reported.push(execution);
    },
    [EventName.execDetailsEnd]: (done, id) => { if (id === 801) done(reported); },
  });
  ib.reqExecutions(801, { clientId: CLIENT_ID });
  expect('executions', await executions, [adaptive.executions[0].execution]);

  const combo = await place(comboId, vertical,
                            { action: 'BUY', totalQuantity: 1, orderType: 'LMT', lmtPrice: 0.05,
                              tif: 'DAY', transmit: true },
                            (seen) => seen.statuses.length > 0);
  expect('combination order', combo.opens[0], {
    contract: { secType: 'BAG', symbol: 'AAPL', comboLegs: vertical.comboLegs },
    order: { orderId: comboId, action: 'BUY', totalQuantity: 1, orderType: 'LMT',
             lmtPrice: 0.05 },
    state: { status: 'Submitted' },
  });
  expect('combination order status', combo.statuses[0], { status: 'Submitted', remaining: 1 });

  // An index cannot be traded: the order is reported inactive, with the broker's reason.
  const refusal = brokerError(indexId, 201);
  const refused = await place(indexId, { conId: SPX, symbol: 'SPX', secType: 'IND',
                                         exchange: 'CBOE', currency: 'USD' },
                              { action: 'SELL', totalQuantity: 1, orderType: 'LMT',
                                lmtPrice: 5000, tif: 'DAY', transmit: true },
                              (seen) => seen.statuses.length > 0);
  expect('refused order', refused.opens[0].state, { status: 'Inactive' });
  expect('refused order reason', await refusal, /index cannot be traded/);

  const cancelled = gather('the cancel', {
    [EventName.orderStatus]: (done, id, status) => { if (id === limitId) done(status); },
  });
  const confirmation = brokerError(limitId, 202);
  ib.cancelOrder(limitId);
  expect('cancelled status', await cancelled, 'Cancelled');
  await confirmation;

  // A change of an order that is done is refused under its id; the order stays as it ended.
  const unchangeable = brokerError(adaptiveId, 104);
  const unchanged = await place(adaptiveId, aaplStock,
                                { action: 'BUY', totalQuantity: 3, orderType: 'LMT',
                                  lmtPrice: 201, tif: 'DAY', transmit: true },
                                (seen) => seen.statuses.length > 0);
  expect('the change of the filled order', await unchangeable, /is filled and cannot be changed/);
  expect('the filled order as it ended', unchanged.opens[0],
         { order: { orderId: adaptiveId, totalQuantity: 2 }, state: { status: 'Filled' } });
  expect('the filled order\'s status as it ended', unchanged.statuses[0],
         { status: 'Filled', filled: 2, remaining: 0 });

  // A child of the cancelled order is refused, not left waiting for a fill that cannot come.
  const orphanId = firstId + 4;
  const orphaned = brokerError(orphanId, 201);
  const orphan = await place(orphanId, aaplStock,
                             { action: 'SELL', totalQuantity: 5, orderType: 'LMT', lmtPrice: 250,
                               parentId: limitId, tif: 'DAY', transmit: true },
                             (seen) => seen.statuses.length > 0);
  expect('the child of the cancelled order', orphan.opens[0].state, { status: 'Inactive' });
  expect('the child\'s refusal', await orphaned, new RegExp(`parent order ${limitId} is cancelled`));

  const mine = await openOrders(() => ib.reqOpenOrders());
  // The filled, cancelled and refused ones are gone.
  expect('this client\'s open orders', Object.keys(mine), [String(comboId)]);
  // The finished ones, by their permanent ids: a completed order carries no order id.
  const finished = await completedOrders();
  const permIds = (list) => list.map((item) => item.order.permId);
  expect('completed orders', permIds(finished),
         [limit.opens[0].order.permId, adaptive.opens[0].order.permId,
          refused.opens[0].order.permId, orphan.opens[0].order.permId]);
  const ended = /^\d{8} \d\d:\d\d:\d\d US\/Eastern$/;
  expect('the cancelled order, completed', finished[0], {
    contract: { conId: AAPL, symbol: 'AAPL', secType: 'STK', exchange: 'SMART' },
    order: { action: 'BUY', totalQuantity: 5, orderType: 'LMT', lmtPrice: 190, auxPrice: undefined,
             tif: 'DAY', account: ACCOUNT, filledQuantity: 0, algoStrategy: '' },
    state: { status: 'Cancelled', completedStatus: 'Cancelled by Trader', completedTime: ended },
  });
  expect('the filled order, completed', finished[1], {
    order: { action: 'BUY', totalQuantity: 2, lmtPrice: 201, filledQuantity: 2,
             algoStrategy: 'Adaptive',
             algoParams: [{ tag: 'adaptivePriority', value: 'Normal' }] },
    state: { status: 'Filled', completedStatus: 'Filled', completedTime: ended },
  });
  expect('the refused order, completed', finished[2], {
    contract: { conId: SPX, symbol: 'SPX', secType: 'IND' },
    order: { action: 'SELL', totalQuantity: 1, lmtPrice: 5000, filledQuantity: 0 },
    state: { status: 'Inactive', completedStatus: 'Rejected' },
  });
  expectThat('the refused order\'s permanent id', refused.opens[0].order.permId > 0, 'none');
  return { limitId, adaptiveId, comboId, indexId, orphanId };
}

/// Waits until the simulator has printed `count` lines, which it does as it takes each request.
async function printedLines(count) {
  for (let waited = 0; printed.length < count; waited += 20) {
    if (waited > 10000) {
      throw new TimeOut(`tessaline-sim printed ${printed.length} of ${count} lines`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function checkPrinted(ids) {
  const lines = printed.map((line) => JSON.parse(line));
  const placed = (orderId, conId, symbol, secType, action, totalQuantity, lmtPrice) => ({
    request: 'place', orderId, conId, symbol, secType, action, totalQuantity, orderType: 'LMT',
    lmtPrice,
  });
  expect('order requests printed by tessaline-sim', lines, [
    placed(ids.limitId, AAPL, 'AAPL', 'STK', 'BUY', 5, 190),
    placed(ids.adaptiveId, AAPL, 'AAPL', 'STK', 'BUY', 2, 201),
    placed(ids.comboId, 0, 'AAPL', 'BAG', 'BUY', 1, 0.05),
    placed(ids.indexId, SPX, 'SPX', 'IND', 'SELL', 1, 5000),
    { request: 'cancel', orderId: ids.limitId },
    placed(ids.adaptiveId, AAPL, 'AAPL', 'STK', 'BUY', 3, 201),
    placed(ids.orphanId, AAPL, 'AAPL', 'STK', 'SELL', 5, 250),
  ]);
}

async function main() {
  if (!simulator) finish(1, 'usage: node client.js PATH/TO/tessaline-sim');
  const guard = setTimeout(() => finish(2, 'timed out'), 100000);
  const port = await startSimulator();
  const firstOrderId = await connect(port);
  await marketData();
  await depth();
  const expiration = await contracts();
  await marketRules();
  await optionChains(expiration);
  await history();
  await fundamentals();
  await account();
  await othersOrders();
  const ids = await orders(firstOrderId);
  await printedLines(7);
  checkPrinted(ids);
  ib.reqAccountUpdates(false, ACCOUNT);
  ib.cancelPositions();
  ib.disconnect();
  clearTimeout(guard);
  finish(0, 'every request was answered as expected');
}

main().catch((failure) => {
  const code = failure instanceof TimeOut ? 2 : 1;
  finish(code, failure instanceof Mismatch || failure instanceof TimeOut
                   ? failure.message : failure.stack);
});

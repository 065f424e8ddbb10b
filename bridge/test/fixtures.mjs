// Payloads in the connection library's current shapes, a scriptable stand-in for its connection, and a
// manual clock, so the agent's behaviour can be driven step by step.
import { EventEmitter } from 'node:events';

// The library's error classes are told apart by name.
export class UserOfflineError extends Error {}
export class SignatureRateLimitError extends Error {
  constructor(message, retryAfter) {
    super(message);
    this.retryAfter = retryAfter;
  }
}
export class InvalidResponseCompositeError extends Error {
  constructor(requestErrs, message = 'Failed to retrieve Room ID from all sources.') {
    super(message);
    this.config = { routeId: 'fetchRoomIdRoute', requestErrs };
  }
}
export function networkError() {
  const e = new Error('getaddrinfo ENOTFOUND www.tiktok.com');
  e.code = 'ENOTFOUND';
  e.name = 'RequestError';
  return e;
}

export const ROSE = { id: 5655, name: 'Rose', type: 1, combo: true, diamondCount: 1 };
export const LION = { id: 6369, name: 'Lion', type: 2, combo: false, diamondCount: 29999 };

// A WebcastGiftMessage as the library emits it.
export function giftMessage({ msgId, gift = ROSE, userId = '7001', handle = 'ana', repeatCount = 1, repeatEnd = 0, groupId = '0', createTime = '1765870000000' }) {
  return {
    common: { method: 'WebcastGiftMessage', msgId: String(msgId), roomId: '7400000000000000001', createTime },
    giftId: String(gift.id),
    fanTicketCount: 0,
    groupCount: 1,
    repeatCount,
    comboCount: repeatCount,
    user: { id: userId, nickname: handle.toUpperCase(), displayId: handle, secUid: 'MS4wLjABAAAA' },
    repeatEnd,
    groupId,
    gift: { ...gift, id: String(gift.id), image: { url: ['https://example.invalid/g.png'] } },
  };
}

// The raw gift list of fetchAvailableGifts.
export const GIFT_LIST = [
  { id: 5655, name: 'Rose', diamond_count: 1, type: 1, image: { url_list: ['https://example.invalid/rose.png', 'https://example.invalid/rose2.png'], uri: 'webcast/rose' }, describe: 'sent Rose' },
  { id: 6369, name: 'Lion', diamond_count: 29999, type: 2, image: { url_list: ['https://example.invalid/lion.png'] } },
];

export function manualClock(start = 1765870000000) {
  let time = start;
  let timers = [];
  return {
    now: () => time,
    schedule(fn, ms) {
      const timer = { at: time + ms, fn };
      timers.push(timer);
      return () => {
        timers = timers.filter((t) => t !== timer);
      };
    },
    pending: () => timers.length,
    // Moves time on, running every timer that falls due, and lets the promises they start settle.
    async advance(ms) {
      const end = time + ms;
      for (;;) {
        await settle();
        const due = timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        time = due.at;
        due.fn();
      }
      time = end;
      await settle();
    },
  };
}

export async function settle() {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

// A connection whose answers are queued by the test: each queue entry is a value or an Error to throw,
// or a function run at call time.
export function fakeLibrary() {
  const made = [];
  const script = { isLive: [], connect: [], gifts: [GIFT_LIST] };
  const answer = async (queue, fallback, conn) => {
    const next = queue.length > 0 ? queue.shift() : fallback;
    const value = typeof next === 'function' ? await next(conn) : next;
    if (value instanceof Error) throw value;
    return value;
  };
  async function createConnection(account) {
    const conn = new EventEmitter();
    conn.account = account;
    conn.roomId = '';
    conn.calls = { connect: 0, disconnect: 0, isLive: 0 };
    conn.fetchIsLive = () => {
      conn.calls.isLive += 1;
      return answer(script.isLive, true, conn);
    };
    conn.connect = async () => {
      conn.calls.connect += 1;
      const state = await answer(script.connect, { isConnected: true, roomId: '7400000000000000001' }, conn);
      conn.roomId = state.roomId;
      return state;
    };
    conn.disconnect = async () => {
      conn.calls.disconnect += 1;
    };
    conn.fetchRoomId = async () => {
      conn.roomId = '7400000000000000001';
      return conn.roomId;
    };
    conn.fetchAvailableGifts = () => answer(script.gifts, GIFT_LIST, conn);
    made.push(conn);
    return conn;
  }
  return { createConnection, made, script };
}

// Rehearsal mode: a stand-in for the TikTok connection that behaves like the library does on a real live,
// so streamers can rehearse their rules and tests can drive the whole path without the internet.
// The account is offline at the first check, then live; gifts come as the library delivers them: combos
// frame by frame with the end frame repeated or missing, a duplicate message, a gift no rule knows; after
// the first round of gifts the connection drops, and the reconnect replays recent messages.
import { EventEmitter } from 'node:events';
/** @import { LiveConnection, Schedule } from '../types/agent' */

export const SIMULATED_ROOM_ID = '7450000000000000001';

// The library's own class names, so the agent sorts these failures like real ones.
class UserOfflineError extends Error {}

const GIFTS = Object.freeze({
  rosa: { id: 5655, name: 'Rosa', type: 1, diamond_count: 1 },
  branca: { id: 8913, name: 'Rosa branca', type: 2, diamond_count: 1 },
  galaxia: { id: 11046, name: 'Galáxia', type: 2, diamond_count: 1000 },
});

// One round of messages: [gift, viewer, repeatCount, repeatEnd, group] or ['repeat', index of an earlier one].
/** @typedef {[keyof typeof GIFTS, number, number, number, string]} GiftSpec */
/** @type {readonly (GiftSpec | ['repeat', number])[]} */
const ROUND = Object.freeze([
  ['branca', 1, 1, 1, ''],
  ['rosa', 2, 1, 0, 'a'],
  ['rosa', 2, 2, 0, 'a'],
  ['rosa', 2, 3, 1, 'a'],
  ['rosa', 3, 1, 0, 'b'],
  ['rosa', 3, 2, 1, 'b'],
  ['rosa', 3, 2, 1, 'b'], // the end frame again, as its own message
  ['branca', 4, 5, 1, ''],
  ['repeat', 0], // the same message delivered twice
  ['rosa', 5, 1, 0, 'c'],
  ['rosa', 5, 2, 0, 'c'],
  ['rosa', 5, 3, 0, 'c'],
  ['rosa', 5, 4, 0, 'c'], // no end frame ever comes
  ['galaxia', 6, 1, 1, ''],
]);

// Units per gift name that each round adds when every unit counts once.
export const SIMULATED_ROUND_UNITS = Object.freeze({ 'Rosa branca': 6, Rosa: 9, 'Galáxia': 1 });

const VIEWERS = ['', 'ana_ensaio', 'bia.ensaio', 'caio_ensaio', 'duda_ensaio', 'edu.ensaio', 'fabi_ensaio'];

/**
 * @param {number} round
 * @param {number} index
 * @param {GiftSpec} spec
 * @param {number} createTime
 */
function giftMessage(round, index, spec, createTime) {
  const [key, viewer, repeatCount, repeatEnd, group] = spec;
  const gift = GIFTS[key];
  return {
    common: { method: 'WebcastGiftMessage', msgId: `7${String(round).padStart(6, '0')}${String(index).padStart(4, '0')}`, roomId: SIMULATED_ROOM_ID, createTime: String(createTime) },
    giftId: String(gift.id),
    repeatCount,
    comboCount: repeatCount,
    repeatEnd,
    groupId: group === '' ? '0' : `${1700000000 + round}${group.charCodeAt(0)}`,
    user: { id: `690000000000000000${viewer}`, displayId: VIEWERS[viewer], nickname: VIEWERS[viewer].replace(/[._]ensaio$/, '') },
    gift: { id: gift.id, name: gift.name, type: gift.type, combo: gift.type === 1, diamondCount: gift.diamond_count },
  };
}

/**
 * @param {object} options
 * @param {number} [options.tickMs]
 * @param {Schedule} options.schedule
 * @param {() => number} [options.now]
 */
export function createSimulation({ tickMs = 800, schedule, now = Date.now }) {
  let checks = 0;
  let connects = 0;
  let round = 0;
  let index = 0;
  let dropped = false;
  /** @type {unknown[]} */
  const delivered = [];

  function createConnection() {
    const conn = /** @type {EventEmitter & LiveConnection} */ (new EventEmitter());
    /** @type {(() => void) | null} */
    let cancel = null;
    let connected = false;

    const stopTicking = () => {
      cancel?.();
      cancel = null;
    };
    const tick = () => {
      cancel = null;
      if (!connected) return;
      if (index === ROUND.length) {
        round += 1;
        index = 0;
        if (!dropped) {
          dropped = true;
          connected = false;
          conn.emit('disconnected', { code: 1006, reason: 'ensaio: queda simulada' });
          return;
        }
      }
      const spec = ROUND[index];
      const message = spec[0] === 'repeat' ? delivered.at(-(index - spec[1])) : giftMessage(round, index, spec, now());
      index += 1;
      delivered.push(message);
      if (delivered.length > 50) delivered.shift();
      conn.emit('gift', message);
      cancel = schedule(tick, tickMs);
    };

    conn.roomId = '';
    conn.fetchIsLive = async () => {
      checks += 1;
      return checks > 1;
    };
    conn.fetchRoomId = async () => {
      conn.roomId = SIMULATED_ROOM_ID;
      return SIMULATED_ROOM_ID;
    };
    conn.connect = () =>
      new Promise((resolve, reject) => {
        schedule(() => {
          if (checks === 0) {
            reject(new UserOfflineError("The requested user isn't online :("));
            return;
          }
          connects += 1;
          conn.roomId = SIMULATED_ROOM_ID;
          connected = true;
          // like the library, recent messages come again with the connect
          if (connects > 1) for (const message of delivered.slice(-3)) conn.emit('gift', message);
          cancel = schedule(tick, tickMs);
          resolve({ isConnected: true, roomId: SIMULATED_ROOM_ID });
        }, tickMs);
      });
    conn.disconnect = async () => {
      const was = connected;
      connected = false;
      stopTicking();
      if (was) conn.emit('disconnected', { code: 1000, reason: 'ensaio: desconectado' });
    };
    conn.fetchAvailableGifts = async () =>
      Object.values(GIFTS).map((g) => ({
        id: g.id,
        name: g.name,
        type: g.type,
        diamond_count: g.diamond_count,
        image: { url_list: [`https://ensaio.invalid/presentes/${g.id}.png`] },
      }));
    return conn;
  }

  return { createConnection };
}

// Boards (one per side) and the totals row. Each board's children are built once and then only the
// parts whose value changed are written, so a painted frame costs a few text comparisons.
import { boardHeadline } from './boardHeadline.mjs';
import { formatVoteShare } from './resultPresentation.mjs';
import { compactCount, setChars } from './stageText.mjs';
/** @import { BoxSnapshot, RoundSnapshot, VoteRecord } from '../../types/round' */

/**
 * The parts of a mounted board that painting writes, and what it last wrote.
 * @typedef {object} BoardParts
 * @property {HTMLSpanElement} num
 * @property {HTMLSpanElement} crown
 * @property {HTMLImageElement | null} emblem
 * @property {HTMLParagraphElement} pts
 * @property {HTMLParagraphElement} ptsLabel
 * @property {HTMLDivElement} bar
 * @property {HTMLElement} fill
 * @property {HTMLDivElement} meta
 * @property {HTMLElement} share
 * @property {HTMLSpanElement} gifts
 * @property {HTMLParagraphElement} feed
 * @property {number} percent
 * @property {string | null} color
 */

/** @type {WeakMap<HTMLElement, BoardParts>} */
const boards = new WeakMap();

/**
 * @param {Element | null} el
 * @param {string} text
 */
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

/**
 * @param {Element} el
 * @param {string} name
 * @param {boolean} on
 */
function toggleClass(el, name, on) {
  if (el.classList.contains(name) !== on) el.classList.toggle(name, on);
}

/** @param {unknown} share */
export function sharePercent(share) {
  const value = Number(share);
  return Math.round(Math.min(1, Math.max(0, Number.isFinite(value) ? value : 0)) * 100);
}

/** @param {Readonly<VoteRecord> | null | undefined} vote */
export function feedText(vote) {
  if (!vote) return '';
  const tag = vote.test ? 'TESTE' : vote.paid ? 'PIX' : 'LIVE';
  let text = `${tag} ${vote.viewer} · ${vote.giftName}`;
  if (vote.units > 1) text += ` x${compactCount(vote.units)}`;
  if (vote.grouped) text += ` · agrupado (${(vote.merged || 0) + 1})`;
  return `${text} · +${compactCount(vote.points)}`;
}

/**
 * @param {HTMLElement} el
 * @returns {BoardParts}
 */
function mountBoard(el) {
  const doc = el.ownerDocument;
  /**
   * @template {keyof HTMLElementTagNameMap} K
   * @param {K} tag
   * @param {string} className
   * @param {string} [text]
   */
  const make = (tag, className, text) => {
    const node = doc.createElement(tag);
    node.className = className;
    if (text) node.textContent = text;
    return node;
  };
  const r = {
    num: make('span', 'num'),
    crown: make('span', 'crown', 'Na frente'),
    emblem: null,
    pts: make('p', 'pts', '0'),
    ptsLabel: make('p', 'pts-label', 'Pontos'),
    bar: make('div', 'bar'),
    fill: doc.createElement('i'),
    meta: make('div', 'meta'),
    share: doc.createElement('strong'),
    gifts: doc.createElement('span'),
    feed: make('p', 'feed'),
    percent: -1,
    color: null,
  };
  r.bar.appendChild(r.fill);
  const voteShare = make('span', 'vote-share');
  voteShare.append(r.share, make('small', '', 'dos votos'));
  r.meta.append(voteShare, r.gifts);
  el.replaceChildren(r.num, r.crown, r.pts, r.ptsLabel, r.bar, r.meta, r.feed);
  boards.set(el, r);
  return r;
}

/**
 * @param {HTMLElement} el
 * @param {BoardParts} r
 * @param {string | null} imageUrl
 */
function paintEmblem(el, r, imageUrl) {
  if (!imageUrl) {
    if (r.emblem) {
      r.emblem.remove();
      r.emblem = null;
      toggleClass(el, 'has-emblem', false);
    }
    return;
  }
  if (!r.emblem) {
    const img = el.ownerDocument.createElement('img');
    img.className = 'urna-emblem';
    img.alt = '';
    // A file that is gone or unreadable shows no emblem rather than a broken picture on air.
    img.addEventListener('error', () => { img.hidden = true; });
    img.addEventListener('load', () => { img.hidden = false; });
    el.insertBefore(img, r.pts);
    r.emblem = img;
    toggleClass(el, 'has-emblem', true);
  }
  if (r.emblem.getAttribute('src') !== imageUrl) r.emblem.src = imageUrl;
}

/**
 * @param {HTMLElement | null | undefined} el
 * @param {BoxSnapshot | null | undefined} side
 * @param {{ imageUrl?: string | null }} [options]
 */
export function paintBoard(el, side, { imageUrl = null } = {}) {
  if (!el || !side) return;
  let r = boards.get(el);
  if (!r || r.num.parentNode !== el) r = mountBoard(el);

  setText(r.num, boardHeadline(side));
  paintEmblem(el, r, imageUrl);
  const points = compactCount(side.points);
  setText(r.pts, points);
  setChars(r.pts, points);
  const percent = sharePercent(side.share);
  if (percent !== r.percent) {
    r.fill.style.width = `${percent}%`;
    r.percent = percent;
  }
  setText(r.share, formatVoteShare(side.share));
  setText(r.gifts, `${compactCount(side.gifts)} presentes`);
  setText(r.feed, feedText(side.current));

  const color = side.color || null;
  if (color !== r.color) {
    if (color) el.style.setProperty('--team', color);
    else el.style.removeProperty('--team');
    r.color = color;
  }
  toggleClass(el, 'ahead', Boolean(side.ahead));
  // the empty feed's line: the first vote is awaited only while the side has none
  toggleClass(el, 'has-points', Number(side.points) > 0);
  toggleClass(el, 'destaque', Boolean(side.current && side.current.animation === 'destaque'));
}

/**
 * @param {HTMLElement | null} el
 * @param {number} value
 */
function setCount(el, value) {
  const text = compactCount(value);
  setText(el, text);
  setChars(el, text);
}

/**
 * @param {RoundSnapshot} snap
 * @param {Document} [doc]
 */
export function paintTotals(snap, doc = document) {
  setText(doc.getElementById('clock'), String(snap.clock));
  setCount(doc.getElementById('total-points'), snap.total);
  setCount(doc.getElementById('total-diff'), snap.diff);
  setCount(doc.getElementById('total-nulo'), snap.nulo ?? 0);
  const cell = doc.getElementById('ahead-cell');
  if (!cell) return;
  const lead = snap.ahead === 'left' || snap.ahead === 'right' ? snap.ahead : null;
  setText(cell, lead ? `${snap[lead].sequence} na frente` : 'Empate');
  toggleClass(cell, 'blue', lead === 'left');
  toggleClass(cell, 'red', lead === 'right');
}

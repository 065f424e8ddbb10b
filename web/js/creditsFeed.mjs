// Applies the vote server's credits events to the Pix stage's Round: `round` joins (or ends) the
// server's session and restores its counted score; `vote` queues one paid vote to be typed on the box.
import {
  createRound, startRound, restoreScore, ingestPaidVote, tick, finishRound, pendingPoints,
} from './round.mjs';
import { applyUrnaIdentity } from './urnaIdentity.mjs';
import { censorVoterName } from './voteCallout.mjs';
/** @import { CreditsEvent, CreditsRoundEvent, ServerRound, ServerScore } from '../../types/credits' */
/** @import { IngestResult, Round } from '../../types/round' */

/**
 * @param {unknown} value
 * @returns {value is number}
 */
const isPositiveInteger = (value) => Number.isInteger(value) && value > 0;

/**
 * @param {Round} round
 * @param {ServerRound} server
 */
function joinServerRound(round, server) {
  const id = String(server.id ?? '');
  if (round.status === 'running' && round.sessionId === id) {
    // the same session: every screen shows the server's clock
    if (Number.isInteger(server.startedAt)) round.startedAt = server.startedAt;
    if (isPositiveInteger(server.durationMs)) round.durationMs = server.durationMs;
    return id;
  }
  startRound(round, { mode: 'live', sessionId: id, startedAt: server.startedAt, durationMs: server.durationMs });
  return id;
}

// The server's score already counts the paid votes still queued or typing here; they add their points
// when they confirm, so the restored score leaves them out and the totals end on the server's.
/**
 * @param {Round} round
 * @param {ServerScore} score
 */
function restoreWithoutPending(round, score) {
  const pending = pendingPoints(round);
  restoreScore(round, {
    left: Math.max(0, Number(score.left) - pending.left),
    right: Math.max(0, Number(score.right) - pending.right),
    nulo: score.nulo,
  });
}

// A stage that did not watch the last session end (opened between sessions) shows its result, as one
// that watched it does, until the next session opens.
/**
 * @param {Round} round
 * @param {unknown} last the server's ended session: `id`, `leftLabel`, `rightLabel`, `score`
 */
function showLastResult(round, last) {
  if (!last || typeof last !== 'object') return;
  /** @type {{ id?: unknown, leftLabel?: unknown, rightLabel?: unknown, score?: unknown }} */
  const ended = last;
  const id = String(ended.id ?? '');
  if (id === '' || round.sessionId === id) return;
  restoreScore(createRound(), ended.score);
  startRound(round, { mode: 'live', sessionId: id });
  applyUrnaIdentity(round, { left: { label: String(ended.leftLabel ?? '') }, right: { label: String(ended.rightLabel ?? '') } }, {
    force: true,
  });
  restoreScore(round, ended.score);
  finishRound(round);
}

/**
 * @param {Round} round
 * @param {CreditsRoundEvent} event
 * @returns {{ restored: false, reason: 'no-round' } | { restored: true, sessionId: string }}
 */
function applyRoundEvent(round, event) {
  const server = event.round;
  if (!server || typeof server !== 'object' || event.remainingMs === 0) {
    // queued votes are credited first, as at the Round's own deadline
    finishRound(round);
    showLastResult(round, event.last);
    return { restored: false, reason: 'no-round' };
  }
  const score = event.score ?? { left: 0, right: 0 };
  // A bad score throws before the Round is touched: checked on a scratch Round.
  restoreScore(createRound(), score);
  const sessionId = joinServerRound(round, server);
  applyUrnaIdentity(round, { left: { label: server.leftLabel }, right: { label: server.rightLabel } }, {
    force: true,
  });
  restoreWithoutPending(round, score);
  tick(round); // a session already past its deadline finishes at once
  return { restored: true, sessionId };
}

/**
 * @param {Round} round
 * @param {CreditsEvent | null | undefined} event a message of the vote server's stream; any other is refused
 * @returns {ReturnType<typeof applyRoundEvent> | IngestResult}
 */
export function applyCreditsEvent(round, event) {
  if (event?.type === 'round') return applyRoundEvent(round, event);
  if (event?.type === 'vote') {
    return ingestPaidVote(round, {
      id: event.paymentId,
      urna: event.urna,
      votes: event.votes,
      viewer: censorVoterName(event.viewer),
    });
  }
  return { accepted: false, reason: 'unknown-event' };
}

// The vote server's event stream of the web edition: one credits event per message.
import type { PixSide } from './config';

export interface ServerScore {
  left: number;
  right: number;
  nulo?: number;
}

export interface ServerRound {
  id: string;
  startedAt: number;
  durationMs: number;
  leftLabel: string;
  rightLabel: string;
}

/** A session change: a null round or `remainingMs` 0 means no open session. */
export interface CreditsRoundEvent {
  type: 'round';
  round: ServerRound | null;
  remainingMs: number;
  score: ServerScore;
}

/** One confirmed payment. */
export interface CreditsVoteEvent {
  type: 'vote';
  paymentId: string;
  urna: PixSide;
  votes: number;
  viewer: string;
}

export type CreditsEvent = CreditsRoundEvent | CreditsVoteEvent;

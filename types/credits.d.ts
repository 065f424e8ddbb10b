// What the vote server of the web edition sends: a credits event per message of its event stream, and the
// admin console's sessions and payments.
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
  /** The session that ended last, while no other is open (absent from older servers). */
  last?: { id: string; leftLabel: string; rightLabel: string; score: ServerScore } | null;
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

/** A session of the admin console's history. */
export interface AdminSession {
  id: string;
  startedAt: number;
  durationMs: number;
  score: ServerScore;
  amountCents: number;
  /** "open" while running. */
  status: string;
  remainingMs: number;
  /** Pix paid after the session ended: never counted, refunded. */
  late?: { count: number; amountCents: number };
  refunded?: { count: number; amountCents: number };
  /** How many of its refunds failed. */
  refundFailed?: number;
  /** When it first opened; `startedAt` is its clock's start, moved by a continue. */
  openedAt?: number;
  /** Time on the air across all its runs, so far. */
  ranMs?: number;
  /** 1, plus one per continue. */
  runs?: number;
  /** Simulated votes in its score: never money. */
  simulated?: { count: number; votes: number };
}

/** The refund of a late or refunded payment. */
export interface AdminRefund {
  status: 'pending' | 'done' | 'failed';
  /** The gateway's reason when it failed, else "". */
  error: string;
  at: number;
}

/** A Pix payment of the admin console's list. */
export interface AdminPayment {
  id: string;
  roundId: string;
  createdAt: number | string;
  confirmedAt: number | null;
  voterName: string;
  urna: PixSide;
  amountCents: number;
  votes: number;
  /** pending, confirmed, simulated, late, refunded or cancelled. */
  status: string;
  refundedCents: number;
  refund: AdminRefund | null;
}

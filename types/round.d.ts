// The Round (the vote counter), its votes, the events it ingests and the read-only snapshot the
// painters read every frame; and the view the round cycle gives the stage.
import type { AnimationMode, ConfirmEffect, GiftRule, PixSide, Side, UrnIdentity } from './config';
import type { LiveState } from './live';

export type RoundStatus = 'idle' | 'running' | 'finished';
export type RoundMode = 'test' | 'live';
export type KeypadPhase = 'idle' | 'digit' | 'confirma' | 'fim';

/** One queued or animating vote of a box. */
export interface VoteRecord {
  /** The gift event's id, or the payment id. */
  eventId: string;
  giftId: string | number | null;
  viewer: string;
  giftName: string;
  test: boolean;
  paid: boolean;
  animation: AnimationMode;
  effect: ConfirmEffect;
  /** Absent on a paid vote: the default confirmation sound plays. */
  sound?: string;
  soundVolume?: number;
  speedFactor: number;
  units: number;
  points: number;
  grouped: boolean;
  /** How many later votes were folded into this one. */
  merged: number;
  credited: boolean;
}

export interface BoxState {
  id: Side;
  label: string;
  sequence: string;
  hue: 'blue' | 'red';
  /** Absent until an identity is applied. */
  color?: string;
  imagePath?: string;
  points: number;
  gifts: number;
  queue: VoteRecord[];
  phase: KeypadPhase;
  current: VoteRecord | null;
  digitIndex: number;
  phaseEndsAt: number;
  lcd: string;
  banner: string;
}

export interface Round {
  durationMs: number;
  clock: () => number;
  rules: readonly GiftRule[];
  status: RoundStatus;
  startedAt: number;
  mode: RoundMode;
  sessionId: string;
  roomId: string;
  /** Units (for payments: votes) already counted per gift or payment id. */
  seen: Map<string, number>;
  nuloVotes: number;
  left: BoxState;
  right: BoxState;
  /** Length chosen for the next start; 0 for none. */
  nextDurationMs: number;
}

/** Identity of the boxes as a start applies it: any field may be missing. */
export type UrnsIdentity = Partial<Record<Side, Partial<UrnIdentity> | null>>;

export interface StartOptions {
  /** Absent or empty keeps the Round's mode. */
  mode?: RoundMode | '';
  sessionId?: string;
  roomId?: string;
  urns?: UrnsIdentity | null;
  startedAt?: number;
  durationMs?: number;
}

/** The input of `ingestGift`: a test gift or a live gift as the adapter built it. */
export interface EngineEvent {
  id: string;
  /** An integer ≥ 1; a numeric text is read as its number. */
  units: number | string;
  giftId?: string | number | null;
  name?: string | null;
  viewer?: string;
  test?: boolean;
  sessionId?: string;
  roomId?: string;
  timestamp?: number | null;
  repeatEnd?: boolean;
}

/** The input of `ingestPaidVote`. */
export interface PaidVoteEvent {
  id: string;
  urna: PixSide;
  votes: number | string;
  viewer?: string;
}

export type RefusalReason =
  | 'round-closed'
  | 'test-event-in-live-mode'
  | 'live-event-in-test-mode'
  | 'session-mismatch'
  | 'room-mismatch'
  | 'late'
  | 'unknown-gift'
  | 'duplicate';

export type IngestResult =
  | { accepted: false; reason: string }
  | { accepted: true; urna: PixSide; points: number; votes: number; grouped: boolean };

export type Leader = Side | 'tie';

export type BoxSnapshot = {
  id: Side;
  label: string;
  sequence: string;
  hue: 'blue' | 'red';
  color: string | undefined;
  imagePath: string | undefined;
  points: number;
  gifts: number;
  lcd: string;
  banner: string;
  phase: KeypadPhase;
  queueLength: number;
  current: Readonly<VoteRecord> | null;
  /** This box's share of both boxes' points, 0 to 1. */
  share: number;
  ahead: boolean;
};

/** The read-only view of a Round every painter reads each frame. */
export type RoundSnapshot = {
  status: RoundStatus;
  remainingMs: number;
  clock: string;
  winner: Leader | null;
  ahead: Leader | null;
  total: number;
  diff: number;
  nulo: number;
  left: BoxSnapshot;
  right: BoxSnapshot;
};

/** What the round cycle reports to the stage page. */
export interface CycleView {
  /** The mode the next round will have. */
  mode: RoundMode;
  liveState: LiveState | string;
  status: RoundStatus;
  /** When the winner exposure ends (ms); 0 when none runs. */
  exposureEndsAt: number;
  /** Why no round runs, for the operator; empty when nothing waits. */
  waiting: string;
}

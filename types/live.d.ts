// The live agent's lines (commands in, events out), the gift event it prints, and the page-side
// live status and transport.

export type LiveState = 'disconnected' | 'validating' | 'waiting-live' | 'connecting' | 'connected' | 'error';

export type AgentCommand =
  | { type: 'connect'; account: string }
  | { type: 'disconnect' }
  | { type: 'ping' }
  | { type: 'catalog' };

/** One normalised live gift, as the agent prints it (after `type`). */
export interface GiftEvent {
  id: string;
  giftId: string | null;
  name: string | null;
  units: number;
  repeatEnd: boolean;
  viewer: string;
  viewerId: string | null;
  roomId: string | null;
  sessionId: string;
  account: string;
  timestamp: number | null;
}

export interface StateEvent {
  type: 'state';
  state: LiveState;
  account: string;
  message: string;
  attempt: number;
  retryInMs: number;
  sessionId: string;
  roomId: string;
}

export interface ErrorEvent {
  type: 'error';
  code: string;
  message: string;
  action: string;
}

export interface LogEvent {
  type: 'log';
  message: string;
}

/** The members of a catalogue gift the catalogue reader uses, as the agent prints them. */
export interface CatalogEntry {
  id: unknown;
  name: unknown;
  diamond_count: unknown;
  image: { url_list: unknown[] };
}

export interface CatalogEvent {
  type: 'catalog';
  gifts: CatalogEntry[];
  collectedAt: number;
}

/** Every line the agent prints. */
export type AgentEvent = StateEvent | ({ type: 'gift' } & GiftEvent) | CatalogEvent | ErrorEvent | LogEvent;

/** A line whose type the parser knows and whose other members it passed on as they were sent. */
export interface UncheckedLine<T extends string> {
  type: T;
  [member: string]: unknown;
}

/** One unchecked line type per type name, so a test of `type` tells them apart. */
export type UncheckedLines<T extends string> = T extends string ? UncheckedLine<T> : never;

/**
 * An agent line as the pages get it: a state event is rebuilt field by field and an unreadable line
 * becomes a protocol error; the other events only had their type checked.
 */
export type ParsedAgentEvent = StateEvent | ErrorEvent | UncheckedLines<'gift' | 'catalog' | 'error' | 'log'>;

/** A command line as the agent reads it: known type, other members as sent; or a protocol error. */
export type ParsedCommand = UncheckedLines<AgentCommand['type']> | ErrorEvent;

/** The page-side picture of the live connection. */
export interface LiveStatus {
  state: LiveState;
  account: string;
  message: string;
  action: string;
  attempt: number;
  retryInMs: number;
  sessionId: string;
  roomId: string;
  /** The code of the error that set the `error` state; absent otherwise. */
  code?: string;
}

/** How a live session reaches the agent: the shell's three agent commands and its `live:event`. */
export interface LiveTransport {
  start(): Promise<unknown>;
  send(line: string): Promise<unknown>;
  stop(): Promise<unknown>;
  /**
   * Registers for every agent line (a text, unless the shell broke its word); completes with the function
   * that stops listening.
   */
  onEvent(callback: (line: unknown) => void): Promise<(() => unknown) | null | undefined | void>;
}

// What the live agent needs from outside: a connection to a TikTok Live (the connection library's, or the
// rehearsal's stand-in), a scheduler and its retry timing.

/** The members of the library's connection the agent uses. */
export interface LiveConnection {
  roomId?: unknown;
  on(event: 'gift', handler: (raw: unknown) => void): unknown;
  on(event: 'streamEnd' | 'disconnected', handler: () => void): unknown;
  on(event: 'error', handler: (event: { info?: unknown; exception?: unknown } | undefined) => void): unknown;
  fetchIsLive(): Promise<boolean>;
  connect(): Promise<unknown>;
  disconnect(): unknown;
  fetchRoomId(): Promise<unknown>;
  fetchAvailableGifts(): Promise<unknown>;
}

/** Makes a connection for an account handle; its error carries `code` LIBRARY_MISSING without the library. */
export type ConnectionFactory = (account: string) => LiveConnection | Promise<LiveConnection>;

/** Runs `fn` once after `ms` milliseconds; returns the function that cancels it. */
export type Schedule = (fn: () => void, ms: number) => () => void;

export interface AgentTiming {
  /** Between live checks while the account is not live. */
  offlineRetryMs: number;
  /** Between failed attempts, one after another; the last one repeats. */
  backoffMs: readonly number[];
}

// The event log's entries, what a page gives to store one, and the score reconciliation.

export type LogKind = 'session' | 'connection' | 'round' | 'gift' | 'error' | 'export';
export type LogLevel = 'info' | 'warn' | 'error';

/** The extra members an entry may carry, numbers as given and texts cleaned and cut. */
export interface LogExtras {
  status?: string | number;
  reason?: string | number;
  points?: string | number;
  units?: string | number;
  viewer?: string | number;
  giftId?: string | number;
  eventId?: string | number;
  urna?: string | number;
  roomId?: string | number;
}

/** One stored record of the event log. */
export interface LogEntry extends LogExtras {
  seq: number;
  at: number;
  kind: LogKind;
  level: LogLevel;
  test: boolean;
  sessionId: string;
  roundStartedAt: number | null;
  message: string;
}

/** What a page hands the log: anything missing or unknown is filled in when stored. */
export interface LogInput {
  at?: number;
  kind?: LogKind;
  level?: LogLevel;
  test?: boolean;
  sessionId?: unknown;
  roundStartedAt?: number | null;
  message?: unknown;
  status?: unknown;
  reason?: unknown;
  points?: unknown;
  units?: unknown;
  viewer?: unknown;
  giftId?: unknown;
  eventId?: unknown;
  urna?: unknown;
  roomId?: unknown;
}

/** The counted gift entries compared with the scoreboard. */
export type ScoreReconciliation = {
  points: number;
  units: number;
  total: number;
  matches: boolean;
  gifts: number;
};

/** What every log holds and a publisher or mirror needs. */
export interface LiveLog {
  push(entry: unknown): LogEntry;
  entries(): LogEntry[];
  size(): number;
  clear(): void;
}

export interface LogFilters {
  mode?: 'all' | 'live' | 'test' | null;
  level?: LogLevel | 'all' | null;
  sessionId?: string | null;
}

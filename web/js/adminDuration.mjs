// The admin console's session length: when the refresh may overwrite the field, what the green button
// does, and how the field becomes the length sent to the server.

export const MIN_SESSION_MINUTES = 1;
export const MAX_SESSION_MINUTES = 60;
export const DURATION_MESSAGE = `Escolha a duração da sessão: um número inteiro de ${MIN_SESSION_MINUTES} a ${MAX_SESSION_MINUTES} minutos.`;

/**
 * The line that tells the result of the session that ended, until another opens.
 * @param {{ score?: Record<string, unknown> | null } | null | undefined} last
 */
export function lastSessionLine(last) {
  /** @type {Record<string, unknown>} */
  const score = last?.score && typeof last.score === 'object' ? last.score : {};
  const [left, right, nulo] = ['left', 'right', 'nulo'].map((side) => (Number.isInteger(score[side]) ? Number(score[side]) : 0));
  const outcome = left === right ? 'empate' : `${left > right ? '22' : '13'} venceu`;
  const nulos = nulo === 0 ? '' : ` · ${nulo} ${nulo === 1 ? 'nulo' : 'nulos'}`;
  return `Sessão encerrada · ${outcome}: ${left} × ${right}${nulos}`;
}

// The refresh never erases a length the operator is choosing.
/** @param {{ round?: unknown, draft?: boolean, inputFocused?: boolean }} [state] */
export function shouldSyncDurationInput({ round, draft, inputFocused } = {}) {
  return Boolean(round) && !draft && !inputFocused;
}

// A clock at 00:00 is not a session on the air.
/** @param {{ round?: unknown, remainingMs?: unknown }} [session] the admin view of the open session */
export function sessionStartAction({ round, remainingMs } = {}) {
  const live = Boolean(round) && Number(remainingMs) > 0;
  return live
    ? { live, label: 'Aplicar duração', path: '/admin/round/duration' }
    : { live, label: 'Começar sessão', path: '/admin/round' };
}

// Completes with { ok, durationMs } or { ok: false, error } for the field's text.
/**
 * @param {unknown} text
 * @returns {{ ok: false, error: string } | { ok: true, durationMs: number }}
 */
export function readDurationField(text) {
  const raw = String(text ?? '');
  const minutes = raw.trim() === '' ? NaN : Number(raw);
  if (!Number.isInteger(minutes) || minutes < MIN_SESSION_MINUTES || minutes > MAX_SESSION_MINUTES) {
    return { ok: false, error: DURATION_MESSAGE };
  }
  return { ok: true, durationMs: minutes * 60000 };
}

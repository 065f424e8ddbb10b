// The TikTok account handle: stored and sent without "@", letter case kept; the empty handle means no account.
/** @import { Issue } from '../../types/config' */
import { describeValue } from './giftRules.mjs';

export const MIN_HANDLE_LENGTH = 2;
export const MAX_HANDLE_LENGTH = 24;

const HANDLE_CHARS = /^[A-Za-z0-9._]+$/;

/**
 * @param {string} message
 * @param {unknown} raw
 * @returns {Issue}
 */
function issue(message, raw) {
  return { field: 'account', message: `${message}; recebido ${describeValue(raw)}` };
}

/**
 * @param {unknown} raw
 * @returns {{ handle: string, issues: Issue[] }}
 */
export function normalizeAccount(raw) {
  if (raw === undefined || raw === null) return { handle: '', issues: [] };
  if (typeof raw !== 'string') return { handle: '', issues: [issue('@ esperado como texto', raw)] };
  // Only the outer blanks and the leading "@"s go; a blank after the "@" stays and fails the character rule.
  const handle = raw.trim().replace(/^@+/, '');
  if (handle === '') return { handle: '', issues: [] };
  if (handle.length < MIN_HANDLE_LENGTH || handle.length > MAX_HANDLE_LENGTH) {
    return { handle: '', issues: [issue('@ esperado com 2 a 24 caracteres', raw)] };
  }
  if (!HANDLE_CHARS.test(handle)) {
    return {
      handle: '',
      issues: [issue('@ esperado com letras, números, ponto ou sublinhado (sem espaço)', raw)],
    };
  }
  return { handle, issues: [] };
}

/** @param {unknown} handle */
export function displayAccount(handle) {
  const bare = typeof handle === 'string' ? handle.replace(/^@+/, '') : '';
  return bare === '' ? 'sem conta' : `@${bare}`;
}

// The admin console: log in, run the session the public stage follows, and read the history and the
// Pix payments. The server does everything; this page sends commands and paints answers.
import { requestJson } from './voteServer.mjs';
import { formatClock } from './formatClock.mjs';
import { sessionStartAction, shouldSyncDurationInput, readDurationField, lastSessionLine } from './adminDuration.mjs';
import { paintSessionHistory, paintPayments, simulatedNote } from './adminHistory.mjs';
import { registerPwa } from './pwa.mjs';
/** @import { AdminSession } from '../../types/credits' */

export const TOKEN_KEY = 'zunivo-admin-token';
const REFRESH_MS = 1000;
const FAKE_WITH_PAID = 'Esta sessão já tem votos pagos. Votos fake entram no mesmo placar, mas não são dinheiro. Simular mesmo assim?';
const IDLE_LINE = 'Nenhuma sessão no ar. O público espera você começar.';
const SESSION_BODY_LABELS = { leftLabel: '22', rightLabel: '13' };

// The admin page holds every element this console asks for.
/** @param {string} id */
const byId = (id) => /** @type {HTMLElement} */ (document.getElementById(id));
/** @param {string} id */
const inputById = (id) => /** @type {HTMLInputElement} */ (byId(id));
/** @param {string} id */
const buttonById = (id) => /** @type {HTMLButtonElement} */ (byId(id));

// --- token: local storage first, the session copy as a fallback ----------------------------------
function areas() {
  const found = [];
  for (const name of /** @type {const} */ (['localStorage', 'sessionStorage'])) {
    try {
      if (window[name]) found.push(window[name]);
    } catch {
      // storage blocked by the browser
    }
  }
  return found;
}

function readToken() {
  for (const area of areas()) {
    try {
      const token = area.getItem(TOKEN_KEY);
      if (token) return token;
    } catch {
      // try the next area
    }
  }
  return '';
}

/** @param {string} token */
function storeToken(token) {
  try {
    localStorage.setItem(TOKEN_KEY, token);
    sessionStorage.removeItem(TOKEN_KEY);
  } catch {
    try {
      sessionStorage.setItem(TOKEN_KEY, token); // local storage refused: keep it for this tab
    } catch {
      // nowhere to keep it: the operator logs in again next time
    }
  }
}

function forgetToken() {
  for (const area of areas()) {
    try {
      area.removeItem(TOKEN_KEY);
    } catch {
      // nothing more to do
    }
  }
}

// The token travels only to the admin routes.
/**
 * @param {string} path
 * @param {{ method?: string, body?: unknown }} [request]
 */
function adminRequest(path, { method = 'GET', body } = {}) {
  if (!path.startsWith('/admin/')) throw new Error(`rota de admin esperada; recebido ${path}`);
  const token = readToken();
  return requestJson(path, { method, body, headers: token ? { authorization: `Bearer ${token}` } : {} });
}

// --- page state ------------------------------------------------------------------------------------
const state = {
  /** @type {ReturnType<typeof setInterval> | null} */
  timer: null,
  draft: false,
  selectedId: '',
  /** @type {Partial<AdminSession>[]} */
  sessions: [],
  hasSession: false,
  busy: false,
  // an error stays on the status line until the next command; the refresh repaints everything else
  lineError: '',
  // the session as the tables last showed it
  roundKey: '',
};

/**
 * @param {HTMLElement | null} el
 * @param {string} text
 */
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

/** @param {string} text */
function setLine(text, error = false) {
  const line = byId('round-line');
  setText(line, text);
  line.classList.toggle('is-error', error);
}

/** @param {string} text */
function showLineError(text) {
  state.lineError = text;
  setLine(text, true);
}

function leaveDesk() {
  if (state.timer !== null) clearInterval(state.timer);
  state.timer = null;
  forgetToken();
  byId('desk').hidden = true;
  byId('gate').hidden = false;
}

function backToGate() {
  leaveDesk();
  const error = byId('gate-error');
  setText(error, 'Faça login de novo.');
  error.hidden = false;
}

// The token ends on the server first: forgotten only here, it would still open the console elsewhere.
async function logout() {
  const answer = await adminRequest('/admin/logout', { method: 'POST', body: {} });
  if (!answer.ok && answer.status !== 401) {
    showLineError(`Não deu para sair: ${answer.error}`);
    return;
  }
  leaveDesk();
  byId('gate-error').hidden = true;
}

function paintChips() {
  const minutes = Number(inputById('duration-minutes').value);
  for (const chip of /** @type {NodeListOf<HTMLElement>} */ (byId('duration-chips').querySelectorAll('[data-minutes]'))) {
    chip.classList.toggle('on', Number(chip.dataset.minutes) === minutes);
  }
}

/**
 * The admin view of the session, as the vote server sent it.
 * @typedef {{ round?: { loop?: unknown, durationMs?: unknown } | null, remainingMs?: unknown,
 *   score?: Record<string, unknown> | null, last?: { score?: Record<string, unknown> | null } | null,
 *   simulated?: unknown }} AdminRoundView
 */

/** @param {unknown} answer */
function paintSession(answer) {
  /** @type {AdminRoundView} */
  const data = answer && typeof answer === 'object' ? answer : {};
  const round = data.round && typeof data.round === 'object' ? data.round : null;
  const action = sessionStartAction({ round, remainingMs: data.remainingMs });
  state.hasSession = Boolean(round);

  const start = buttonById('start-session');
  start.disabled = false;
  setText(start, action.label);
  start.dataset.path = action.path;
  for (const id of ['restart-session', 'close-round', 'fake-votes']) buttonById(id).disabled = !action.live;
  buttonById('continue-session').disabled = !round;

  // a session that ended keeps its result on the desk until the next one opens
  const last = !action.live && data.last && typeof data.last === 'object' ? data.last : null;
  const shown = last ? last.score : data.score;
  const score = shown && typeof shown === 'object' ? shown : {};
  for (const side of ['left', 'right', 'nulo']) {
    setText(byId(`score-${side}`), String(Number.isFinite(score[side]) ? score[side] : 0));
  }
  setText(byId('admin-clock'), action.live ? formatClock(Number(data.remainingMs)) : '00:00');
  // the shown score, live or ended, says which part of it was simulated
  const fake = simulatedNote(data.simulated);
  const fakeLine = byId('simulated-line');
  setText(fakeLine, fake ? `Este placar ${fake} (sem dinheiro).` : '');
  fakeLine.hidden = !fake;

  if (!state.lineError) {
    setLine(action.live ? `Sessão no ar · 22 × 13${round?.loop ? ' · loop' : ''}` : (last ? lastSessionLine(last) : IDLE_LINE));
  }
  const pill = byId('mode-pill');
  setText(pill, action.live ? 'No ar' : 'Aguardando');
  pill.className = action.live ? 'pill live-on' : 'pill off';

  const field = inputById('duration-minutes');
  const inputFocused = document.activeElement === field;
  if (shouldSyncDurationInput({ round, draft: state.draft, inputFocused }) && Number.isFinite(round?.durationMs)) {
    field.value = String(Math.round(/** @type {number} */ (round?.durationMs) / 60000));
  }
  paintChips();

  const loop = inputById('loop-session');
  if (round && document.activeElement !== loop) loop.checked = Boolean(round.loop);
}

async function loadPayments() {
  const selected = state.selectedId;
  setText(byId('payments-line'), selected ? 'Pix da sessão' : 'Pix da rodada');
  const path = selected ? `/admin/payments?roundId=${encodeURIComponent(selected)}` : '/admin/payments';
  const answer = await adminRequest(path);
  if (answer.status === 401) {
    backToGate();
    return;
  }
  paintPayments(byId('payments'), answer.ok && answer.data ? /** @type {{ payments?: unknown }} */ (answer.data).payments : [],
    undefined, (id, button) => {
      retryRefund(id, button).catch(() => {});
    });
}

// A failed refund of a late Pix, tried again; the tables are read again with its new state.
/**
 * @param {string} id
 * @param {HTMLButtonElement} button
 */
async function retryRefund(id, button) {
  if (button.disabled) return;
  button.disabled = true;
  state.lineError = '';
  const answer = await adminRequest(`/admin/payments/${encodeURIComponent(id)}/refund`, { method: 'POST', body: {} });
  if (answer.status === 401) {
    backToGate();
    return;
  }
  if (!answer.ok) {
    showLineError(`Devolução não refeita: ${answer.error}`);
    button.disabled = false;
  }
  if (await loadHistory()) await loadPayments();
}

function paintHistory() {
  paintSessionHistory(byId('session-history'), state.sessions, state.selectedId, (id) => {
    state.selectedId = id;
    paintHistory();
    loadPayments().catch(() => {});
  });
}

async function loadHistory() {
  const answer = await adminRequest('/admin/rounds');
  if (answer.status === 401) {
    backToGate();
    return false;
  }
  if (!answer.ok) return true; // the table stays as it was
  const { rounds } = /** @type {{ rounds?: unknown }} */ (answer.data ?? {});
  state.sessions = Array.isArray(rounds) ? rounds : [];
  const ids = state.sessions.map((session) => String(session.id ?? ''));
  if (!state.selectedId || !ids.includes(state.selectedId)) state.selectedId = ids[0] ?? '';
  paintHistory();
  return true;
}

async function refresh() {
  if (byId('desk').hidden || !readToken()) return;
  const answer = await adminRequest('/admin/round');
  if (answer.status === 401) backToGate();
  else if (answer.ok && !byId('desk').hidden) {
    paintSession(answer.data);
    // the tables are read again when the session changes: it opened, ended, or its score moved
    const key = roundKey(answer.data);
    if (key !== state.roundKey) {
      state.roundKey = key;
      if (await loadHistory()) await loadPayments();
    }
  }
}

/** @param {unknown} view the admin view of the session */
function roundKey(view) {
  /** @type {AdminRoundView} */
  const data = view && typeof view === 'object' ? view : {};
  const round = /** @type {{ id?: unknown } | null | undefined} */ (data.round);
  const score = data.score && typeof data.score === 'object' ? data.score : {};
  const live = sessionStartAction({ round, remainingMs: data.remainingMs }).live;
  return JSON.stringify([round?.id ?? null, live, score.left, score.right, score.nulo]);
}

async function enterDesk() {
  byId('gate-error').hidden = true;
  const answer = await adminRequest('/admin/round');
  if (answer.status === 401) {
    backToGate();
    return;
  }
  byId('gate').hidden = true;
  byId('desk').hidden = false;
  state.draft = false;
  state.lineError = '';
  paintSession(answer.ok ? answer.data : null);
  state.roundKey = answer.ok ? roundKey(answer.data) : '';
  if (!answer.ok) showLineError(`Não deu para ler a sessão: ${answer.error}`);
  const open = answer.ok ? /** @type {{ round?: { id?: unknown } | null }} */ (answer.data ?? {}).round : null;
  if (open && open.id !== undefined && open.id !== null) state.selectedId = String(open.id);
  if (state.timer === null) {
    state.timer = setInterval(() => refresh().catch(() => {}), REFRESH_MS);
  }
  if (await loadHistory()) await loadPayments();
}

// --- commands --------------------------------------------------------------------------------------
/**
 * @param {string} path
 * @param {unknown} [body]
 */
async function command(path, body) {
  if (state.busy) return; // one command at a time: a double click never opens two sessions
  state.busy = true;
  state.lineError = '';
  try {
    const answer = await adminRequest(path, { method: 'POST', body });
    if (answer.status === 401) backToGate();
    else if (!answer.ok) showLineError(answer.error);
    else await enterDesk();
  } finally {
    state.busy = false;
  }
}

/** @param {string} path */
function sessionCommand(path) {
  const duration = readDurationField(inputById('duration-minutes').value);
  if (!duration.ok) {
    showLineError(duration.error);
    return;
  }
  command(path, {
    ...SESSION_BODY_LABELS,
    durationMs: duration.durationMs,
    loop: inputById('loop-session').checked,
  }).catch(() => {});
}

// The login takes seconds (the password hash is slow on purpose): the button says so and takes no
// second press meanwhile.
/** @param {SubmitEvent} event */
async function login(event) {
  event.preventDefault();
  const button = /** @type {HTMLButtonElement} */ (byId('gate').querySelector('button[type="submit"]'));
  if (button.disabled) return;
  const error = byId('gate-error');
  error.hidden = true;
  const label = button.textContent;
  button.disabled = true;
  setText(button, 'Entrando…');
  byId('gate').setAttribute('aria-busy', 'true');
  let answer;
  try {
    answer = await requestJson('/admin/login', {
      method: 'POST',
      body: { email: inputById('email').value, password: inputById('password').value },
    });
  } finally {
    button.disabled = false;
    setText(button, label ?? 'Entrar');
    byId('gate').removeAttribute('aria-busy');
  }
  const { token: sent } = /** @type {{ token?: unknown }} */ (answer.data ?? {});
  const token = answer.ok && typeof sent === 'string' ? sent : '';
  if (!token) {
    // only a refusal of the credentials says so; a server that is down or busy says what happened
    const refused = answer.ok || [400, 401, 403].includes(answer.status);
    setText(error, refused ? 'E-mail ou senha recusados.' : `Não deu para entrar: ${answer.error}`);
    error.hidden = false;
    return;
  }
  storeToken(token);
  inputById('password').value = '';
  await enterDesk();
}

// --- wiring ----------------------------------------------------------------------------------------
registerPwa();
byId('gate').addEventListener('submit', (event) => {
  login(event).catch(() => {});
});
byId('open-form').addEventListener('submit', (event) => {
  event.preventDefault();
  sessionCommand(byId('start-session').dataset.path || '/admin/round');
});
byId('duration-chips').addEventListener('click', (event) => {
  const chip = /** @type {HTMLElement | null} */ (/** @type {Element | null} */ (event.target)?.closest?.('[data-minutes]'));
  if (!chip) return;
  inputById('duration-minutes').value = chip.dataset.minutes ?? '';
  state.draft = true;
  paintChips();
});
byId('duration-minutes').addEventListener('input', () => {
  state.draft = true;
  paintChips();
});
byId('restart-session').addEventListener('click', () => sessionCommand('/admin/round/restart'));
byId('continue-session').addEventListener('click', () => sessionCommand('/admin/round/continue'));
byId('logout').addEventListener('click', () => logout().catch(() => {}));
byId('close-round').addEventListener('click', () => command('/admin/round/close', {}).catch(() => {}));
byId('fake-votes').addEventListener('click', () => {
  // simulated votes join the same score: with real money in it, the streamer says so first
  const open = state.sessions.find((session) => session.status === 'open');
  if (open && Number(open.amountCents) > 0 && !window.confirm(FAKE_WITH_PAID)) return;
  command('/admin/round/fake-vote', {}).catch(() => {});
});
byId('loop-session').addEventListener('change', () => {
  // with no session the box only sets the loop of the next start
  if (buttonById('continue-session').disabled) return;
  command('/admin/round/loop', { loop: inputById('loop-session').checked }).catch(() => {});
});

if (readToken()) enterDesk().catch(() => {});

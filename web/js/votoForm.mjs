// The vote sheet, bound inside the vote page (root = the document) or the Pix stage's home dialog: side,
// amount, name and CPF; then the Pix charge, its QR code and copy-and-paste code, and the wait for payment.
import { caretAfterDigits, cpfDigits, cpfProblem, maskCpf } from './cpf.mjs';
import { clampVoteReais, readAmount, ASAAS_MIN_REAIS } from './credits.mjs';
import { closeVoteDialog, openVoteDialog } from './voteModal.mjs';
import { PIX_SIDES, publicUrnaName } from './pixSides.mjs';
import { requestJson } from './voteServer.mjs';
import { isOneOf } from './giftRules.mjs';
import { formatClock } from './formatClock.mjs';
import { formatReais } from './adminHistory.mjs';
import {
  browserStorage, loadCharge, saveCharge, loadSubmission, saveSubmission, submissionKey, newIdempotencyKey,
  chargeOutcomeUnknown, createChargeWatch, isFinalState, sessionEnd, UNKNOWN_SESSION_MS,
} from './pixCharge.mjs';

/**
 * Where the sheet is bound: the vote page's document, or the Pix stage's home dialog.
 * @typedef {Document | HTMLElement} SheetRoot
 */
/**
 * What the sheet borrows from the browser; tests give their own.
 * @typedef {object} SheetDeps
 * @property {(url: string, init: RequestInit) => Promise<Response>} fetchImpl
 * @property {() => Pick<Clipboard, 'writeText'> | undefined} clipboard
 * @property {import('./pixCharge.mjs').KeyValueStorage | null} storage
 * @property {() => number} now
 * @property {(run: () => void, ms: number) => (() => void)} schedule
 * @property {() => string} makeKey
 */
/** @typedef {import('./pixCharge.mjs').StoredCharge} StoredCharge */
/** @typedef {import('./pixCharge.mjs').WatchInfo} WatchInfo */

export { CPF_INCOMPLETE_MESSAGE, CPF_INVALID_MESSAGE } from './cpf.mjs';
export { publicUrnaName };

// The server gives up on a charge after 10 s; the page waits longer so that its answer still arrives.
export const CHARGE_REQUEST_MS = 20000;

const WAITING_TEXT = 'Aguardando pagamento…';
const VOTER_NAME_MAX = 40;
const NO_ROUND_TEXT = 'Nenhuma rodada aberta. Volte daqui a pouco.';
const ROUND_OVER_TEXT = 'A rodada terminou. Volte para a próxima!';
const LATE_FIRST = 'Seu Pix chegou depois do fim da rodada e não entrou na contagem.';

// --- texts ---------------------------------------------------------------------------------------
export function publicRoundLine() {
  return 'Rodada no ar · 22 × 13';
}

/** @param {unknown} amount */
export function votesHintText(amount) {
  const reais = readAmount(amount);
  if (!Number.isInteger(reais)) return 'Só real inteiro conta voto';
  if (reais < ASAAS_MIN_REAIS) return 'Mínimo R$ 5';
  return `R$ ${reais} = ${reais} votos`;
}

// The amount leads, since it is what the viewer is about to pay.
/** @param {{ votes?: number, urna?: string, amountCents?: number }} [charge] */
export function pixVoteTitle({ votes, urna, amountCents } = {}) {
  const what = urna === 'nulo'
    ? (votes === 1 ? '1 voto nulo' : `${votes} votos nulos`)
    : `${votes} ${votes === 1 ? 'voto' : 'votos'} na urna ${publicUrnaName(urna)}`;
  return Number.isInteger(amountCents) ? `${formatReais(amountCents)} · ${what}` : what;
}

/**
 * The sheet's words for a charge: the line above its title and its status line.
 * @param {Pick<StoredCharge, 'state' | 'refund'>} charge
 * @param {Partial<WatchInfo>} [info]
 */
export function chargeStateText({ state, refund }, { reachable = true, gaveUp = false } = {}) {
  switch (state) {
    case 'confirmed':
      return { eyebrow: 'Pix pago', status: 'Voto confirmado!' };
    case 'late':
      return {
        eyebrow: 'Pix fora do prazo',
        status: refund === 'failed'
          ? `${LATE_FIRST} A devolução está demorando mais que o normal e o streamer já foi avisado.`
          : `${LATE_FIRST} O valor volta para a sua conta.`,
      };
    case 'refunded':
      return { eyebrow: 'Pix devolvido', status: 'Este Pix foi devolvido: os votos saíram da contagem e o valor voltou para a sua conta.' };
    case 'expired':
      return {
        eyebrow: 'Pix expirado',
        status: 'O prazo deste Pix acabou e ele não entrou na contagem. Se for pago mesmo assim, o valor volta para a sua conta.',
      };
    default:
      if (gaveUp) {
        return {
          eyebrow: 'Pix gerado',
          status: 'Sem resposta do servidor sobre este Pix. Recarregue a página mais tarde para saber se ele foi pago.',
        };
      }
      return {
        eyebrow: 'Pix gerado',
        status: reachable ? WAITING_TEXT : `${WAITING_TEXT} Sem resposta do servidor agora; seguimos tentando.`,
      };
  }
}

/**
 * The line beside the QR code: the time left in the charge's session.
 * @param {{ sessionId: string, endsAt: number } | null | undefined} session the running session, null for
 *   none, undefined while unknown
 * @param {string} chargeSessionId
 * @param {number} now
 */
export function roundClockText(session, chargeSessionId, now) {
  if (session === undefined) return '';
  if (session && session.sessionId === chargeSessionId && session.endsAt > now) {
    return `A rodada termina em ${formatClock(session.endsAt - now)}`;
  }
  return 'A rodada terminou: um Pix pago agora não entra na contagem e o valor volta para a sua conta.';
}

// --- sheet ---------------------------------------------------------------------------------------
/**
 * Per root: the dependencies given at mount, the charge on screen and its watch, whether a charge request
 * is on its way, and the running session as last heard (undefined until the page knows).
 * @typedef {{ deps: SheetDeps, charge: StoredCharge | null, watch: ReturnType<typeof createChargeWatch> | null,
 *   info: WatchInfo, submitting: boolean, session: { sessionId: string, endsAt: number } | null | undefined,
 *   cancelTick: (() => void) | null, score: Record<string, number>, sawRound: boolean,
 *   cancelRoundEnd: (() => void) | null }} Sheet
 */
/** @type {WeakMap<SheetRoot, Sheet>} */
const sheets = new WeakMap();

/**
 * @param {SheetRoot} root
 * @returns {root is Document}
 */
const isDocument = (root) => typeof /** @type {Document} */ (root).getElementById === 'function';
/**
 * @template {HTMLElement} [T=HTMLElement]
 * @param {SheetRoot} root
 * @param {string} id
 * @returns {T | null}
 */
const find = (root, id) => /** @type {T | null} */ (isDocument(root) ? root.getElementById(id) : root.querySelector(`#${id}`));
/**
 * @param {SheetRoot} root
 * @returns {root is HTMLDialogElement}
 */
const isDialog = (root) => !isDocument(root) && root.tagName === 'DIALOG';

/** @param {SheetRoot} root */
function sheetOf(root) {
  let sheet = sheets.get(root);
  if (!sheet) {
    sheet = {
      deps: defaultDeps(), charge: null, watch: null, info: { reachable: true, gaveUp: false }, submitting: false,
      session: undefined, cancelTick: null, score: {}, sawRound: false, cancelRoundEnd: null,
    };
    sheets.set(root, sheet);
  }
  return sheet;
}

/** @returns {SheetDeps} */
function defaultDeps() {
  return {
    fetchImpl: (...args) => globalThis.fetch(...args),
    clipboard: () => globalThis.navigator?.clipboard,
    storage: browserStorage(),
    now: () => Date.now(),
    schedule: (run, ms) => {
      const timer = setTimeout(run, ms);
      return () => clearTimeout(timer);
    },
    makeKey: () => newIdempotencyKey(),
  };
}

/**
 * @param {HTMLElement | null} el
 * @param {boolean} on
 */
function show(el, on) {
  if (el) el.hidden = !on;
}

/**
 * @param {HTMLElement | null} el
 * @param {string} text
 */
function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

/**
 * The sheet's error line; a technical detail goes after it in small print, for whoever needs it.
 * @param {SheetRoot} root
 * @param {string} text
 * @param {string} [detail]
 */
function showError(root, text, detail = '') {
  const line = find(root, 'form-error');
  if (!line) return;
  line.textContent = text;
  if (detail !== '') {
    const small = line.ownerDocument.createElement('small');
    small.className = 'error-detail';
    small.textContent = `Detalhe técnico: ${detail}`;
    line.append(' ', small);
  }
  show(line, text !== '');
}

// Re-masking rewrites the whole value; the caret stays after the same digits, so a digit fixed in the
// middle does not send the next one typed to the end.
/** @param {Pick<HTMLInputElement, 'value' | 'selectionStart' | 'setSelectionRange'> | null} input */
export function paintCpfInput(input) {
  if (!input) return;
  const typed = input.value;
  const masked = maskCpf(typed);
  if (typed === masked) return;
  const caret = input.selectionStart ?? typed.length;
  const before = cpfDigits(typed.slice(0, caret)).length;
  input.value = masked;
  const at = caretAfterDigits(masked, before);
  input.setSelectionRange(at, at);
}

/**
 * One of the sheet's text fields.
 * @param {SheetRoot} root
 * @param {string} id
 */
const field = (root, id) => /** @type {HTMLInputElement | HTMLTextAreaElement | null} */ (find(root, id));

/** @param {SheetRoot} root */
function paintHint(root) {
  setText(find(root, 'votes-hint'), votesHintText(field(root, 'reais')?.value));
}

/** @param {SheetRoot} root */
function chosenSide(root) {
  const checked = /** @type {HTMLInputElement | null} */ (root.querySelector('input[name="urna"]:checked'));
  return checked ? checked.value : '';
}

export const NAME_MISSING_MESSAGE = 'Digite o seu nome.';
export const NAME_LONG_MESSAGE = `O nome pode ter até ${VOTER_NAME_MAX} letras.`;

/**
 * @param {SheetRoot} [root]
 * @returns {{ error: string }
 *   | { error?: undefined, urna: string, reais: number, voterName: string, voterCpf: string }}
 */
export function readVotePayload(root = document) {
  const voterName = (field(root, 'voter-name')?.value ?? '').trim();
  if (voterName === '') return { error: NAME_MISSING_MESSAGE };
  if ([...voterName].length > VOTER_NAME_MAX) return { error: NAME_LONG_MESSAGE };
  const typedCpf = field(root, 'voter-cpf')?.value;
  const problem = cpfProblem(typedCpf);
  if (problem !== '') return { error: problem };
  return {
    urna: chosenSide(root),
    reais: clampVoteReais(field(root, 'reais')?.value),
    voterName,
    voterCpf: cpfDigits(typedCpf),
  };
}

/**
 * The running session as the server last told it, for the clock beside the QR code and the charge's wait.
 * @param {SheetRoot} root
 * @param {unknown} view a round view: `/api/round`'s answer or a `round` event
 */
function noteSession(root, view) {
  const sheet = sheetOf(root);
  const now = sheet.deps.now();
  sheet.session = sessionEnd(view, now);
  sheet.watch?.noteRound(view, now);
  paintClock(root);
}

/**
 * Takes a round view (`/api/round`'s answer or a `round` event) as the sheet's round, and shows it.
 * @param {SheetRoot} root
 * @param {{ round?: unknown, remainingMs?: unknown, score?: unknown }} view
 */
function takeRoundView(root, view) {
  const sheet = sheetOf(root);
  /** @type {Record<string, unknown>} */
  const score = view.score && typeof view.score === 'object' ? /** @type {Record<string, unknown>} */ (view.score) : {};
  sheet.score = Object.fromEntries(PIX_SIDES.map((side) => [side, Number.isInteger(score[side]) ? Number(score[side]) : 0]));
  noteSession(root, view);
  if (sheet.session) sheet.sawRound = true;
  paintRound(root);
}

/**
 * The round line, the sides' scores and the form, as the round stands now. A session whose clock ran out
 * is over here at that moment, though no message says so.
 * @param {SheetRoot} root
 */
function paintRound(root) {
  const sheet = sheetOf(root);
  sheet.cancelRoundEnd?.();
  sheet.cancelRoundEnd = null;
  const now = sheet.deps.now();
  const running = Boolean(sheet.session && sheet.session.endsAt > now);
  setText(find(root, 'round-status'), running ? publicRoundLine() : (sheet.sawRound ? ROUND_OVER_TEXT : NO_ROUND_TEXT));
  for (const side of PIX_SIDES) {
    const votes = sheet.score[side] ?? 0;
    setText(find(root, `score-${side}`), `${votes} ${votes === 1 ? 'voto' : 'votos'}`);
  }
  // while a charge is on screen the form stays hidden: the viewer is paying, or reading its outcome
  show(find(root, 'vote-form'), running && sheet.charge === null);
  if (running && sheet.session) {
    sheet.cancelRoundEnd = sheet.deps.schedule(() => paintRound(root), sheet.session.endsAt - now);
  }
}

// Loads the round into the sheet. Exported so the home dialog can refresh it each time it opens: a
// dialog mounted before the session opened would otherwise keep saying there is none.
/** @param {SheetRoot} [root] */
export async function loadVoteRound(root = document) {
  const sheet = sheetOf(root);
  const answer = await requestJson('/api/round', { fetchImpl: sheet.deps.fetchImpl });
  if (!answer.ok || !answer.data || typeof answer.data !== 'object') {
    setText(find(root, 'round-status'), `Não deu para ler a rodada. ${answer.error || 'Tente de novo em instantes.'}`);
    return;
  }
  takeRoundView(root, answer.data);
}

/**
 * A paid vote of the running session: its side's score grows at once.
 * @param {SheetRoot} root
 * @param {{ urna?: unknown, votes?: unknown }} event
 */
function noteVote(root, event) {
  const sheet = sheetOf(root);
  if (!sheet.session || !isOneOf(PIX_SIDES, event.urna) || !Number.isInteger(event.votes)) return;
  sheet.score[event.urna] = (sheet.score[event.urna] ?? 0) + Number(event.votes);
  paintRound(root);
}

/** @param {SheetRoot} root */
function paintClock(root) {
  const sheet = sheetOf(root);
  const clock = find(root, 'pix-clock');
  const charge = sheet.charge;
  const line = charge && !isFinalState(charge.state)
    ? roundClockText(sheet.session, charge.sessionId, sheet.deps.now())
    : '';
  setText(clock, line);
  show(clock, line !== '');
}

/** @param {SheetRoot} root */
function stopTicking(root) {
  const sheet = sheetOf(root);
  sheet.cancelTick?.();
  sheet.cancelTick = null;
}

/** @param {SheetRoot} root */
function tick(root) {
  const sheet = sheetOf(root);
  paintClock(root);
  sheet.cancelTick = sheet.charge && !isFinalState(sheet.charge.state)
    ? sheet.deps.schedule(() => tick(root), 1000)
    : null;
}

/** @param {SheetRoot} root */
function paintCharge(root) {
  const sheet = sheetOf(root);
  const charge = sheet.charge;
  if (!charge) return;
  const waiting = !isFinalState(charge.state);
  const words = chargeStateText(charge, sheet.info);
  show(find(root, 'vote-form'), false);
  show(find(root, 'pix'), true);
  find(root, 'pix')?.setAttribute('data-state', charge.state);
  setText(find(root, 'pix-eyebrow'), words.eyebrow);
  let title = '';
  try {
    title = pixVoteTitle(charge);
  } catch {
    // a stored charge with a side this page no longer knows keeps its outcome without a title
  }
  setText(find(root, 'pix-title'), title);
  show(find(root, 'pix-pay'), waiting);
  setText(find(root, 'pix-status'), words.status);
  show(find(root, 'vote-again'), !waiting || sheet.info.gaveUp);
  paintClock(root);
  if (isDialog(root)) {
    if (waiting) root.dataset.pendingPix = charge.id;
    else delete root.dataset.pendingPix;
  }
}

/** @param {SheetRoot} root */
function paintPayArea(root) {
  const charge = sheetOf(root).charge;
  if (!charge) return;
  /** @type {HTMLImageElement | null} */
  const qr = find(root, 'pix-qr');
  const src = `data:image/png;base64,${charge.pix.image}`;
  if (qr && qr.getAttribute('src') !== src) qr.src = src;
  const payload = field(root, 'pix-payload');
  if (payload && payload.value !== charge.pix.payload) payload.value = charge.pix.payload;
  setText(find(root, 'copy-pix'), 'Copiar Pix');
}

/**
 * Shows a charge and watches it until its outcome.
 * @param {SheetRoot} root
 * @param {StoredCharge} charge
 */
function adoptCharge(root, charge) {
  const sheet = sheetOf(root);
  sheet.watch?.stop();
  sheet.charge = charge;
  sheet.info = { reachable: true, gaveUp: false };
  paintPayArea(root);
  paintCharge(root);
  stopTicking(root);
  tick(root);
  let shownState = charge.state;
  const watch = createChargeWatch({
    charge,
    storage: sheet.deps.storage,
    fetchImpl: sheet.deps.fetchImpl,
    now: sheet.deps.now,
    schedule: sheet.deps.schedule,
    onChange: (changed, info) => {
      if (sheet.watch !== watch) return;
      const was = shownState;
      shownState = changed.state;
      sheet.info = info;
      paintCharge(root);
      if (isFinalState(changed.state)) stopTicking(root);
      if (isDialog(root) && was !== changed.state) dialogOnOutcome(root, changed.state);
    },
  });
  sheet.watch = watch;
  // A finished charge is only shown; a late one still hears of its refund through the event stream.
  if (!isFinalState(charge.state)) watch.start().catch(() => {});
}

/**
 * The stage's dialog: a confirmation closes it, so the stage's own vote is in view; any other outcome
 * opens it, since only the sheet tells it.
 * @param {HTMLDialogElement} dialog
 * @param {string} state
 */
function dialogOnOutcome(dialog, state) {
  if (state === 'confirmed') closeVoteDialog(dialog);
  else if (isFinalState(state)) openVoteDialog(dialog);
}

/** @param {SheetRoot} root */
function voteAgain(root) {
  const sheet = sheetOf(root);
  sheet.watch?.stop();
  sheet.watch = null;
  sheet.charge = null;
  stopTicking(root);
  saveCharge(sheet.deps.storage, null);
  if (isDialog(root)) delete root.dataset.pendingPix;
  show(find(root, 'pix'), false);
  find(root, 'pix')?.removeAttribute('data-state');
  setText(find(root, 'pix-status'), WAITING_TEXT);
  /** @type {HTMLButtonElement | null} */
  const submit = find(root, 'submit');
  if (submit) submit.disabled = false;
  loadVoteRound(root).catch(() => {});
}

/**
 * A message of the vote server's event stream: the session's clock, and news of the charge on screen.
 * @param {SheetRoot} root
 * @param {{ type?: unknown, paymentId?: unknown, round?: unknown, remainingMs?: unknown, score?: unknown,
 *   urna?: unknown, votes?: unknown } | null | undefined} event
 */
export function noteCreditsEvent(root, event) {
  if (!event) return;
  if (event.type === 'round') takeRoundView(root, event);
  else {
    if (event.type === 'vote') noteVote(root, event);
    sheetOf(root).watch?.noteEvent(event);
  }
}

/**
 * The event stream (re)connected: what happened while it was away is asked for at once.
 * @param {SheetRoot} root
 */
export function noteEventsOpen(root) {
  const sheet = sheetOf(root);
  if (sheet.watch && sheet.charge && !isFinalState(sheet.charge.state)) sheet.watch.poke().catch(() => {});
  // votes and a close missed while away
  loadVoteRound(root).catch(() => {});
}

/**
 * @param {SheetRoot} root
 * @param {{ urna: string, reais: number, voterName: string }} payload
 * @param {unknown} data the charge request's answer
 * @param {string} idempotencyKey
 * @returns {StoredCharge | null}
 */
function chargeFromAnswer(root, payload, data, idempotencyKey) {
  const sheet = sheetOf(root);
  /** @type {{ id?: unknown, urna?: unknown, votes?: unknown, pix?: unknown, amountCents?: unknown, sessionId?: unknown }} */
  const charge = data && typeof data === 'object' ? data : {};
  const id = charge.id !== undefined && charge.id !== null ? String(charge.id) : '';
  if (id === '') return null;
  /** @type {{ image?: unknown, payload?: unknown }} */
  const pix = charge.pix && typeof charge.pix === 'object' ? charge.pix : {};
  const now = sheet.deps.now();
  const sessionId = typeof charge.sessionId === 'string' && charge.sessionId !== ''
    ? charge.sessionId
    : (sheet.session?.sessionId ?? '');
  const endsAt = sheet.session && sheet.session.sessionId === sessionId ? sheet.session.endsAt : now + UNKNOWN_SESSION_MS;
  return {
    id,
    urna: isOneOf(PIX_SIDES, charge.urna) ? charge.urna : payload.urna,
    votes: Number.isInteger(charge.votes) ? /** @type {number} */ (charge.votes) : payload.reais,
    amountCents: Number.isInteger(charge.amountCents) ? /** @type {number} */ (charge.amountCents) : payload.reais * 100,
    sessionId,
    pix: { image: typeof pix.image === 'string' ? pix.image : '', payload: typeof pix.payload === 'string' ? pix.payload : '' },
    idempotencyKey,
    createdAt: now,
    endsAt,
    state: 'pending',
    refund: null,
    finishedAt: null,
  };
}

/** @param {SheetRoot} root */
async function submitVote(root) {
  const sheet = sheetOf(root);
  // one request at a time, and never a second charge beside one on screen
  if (sheet.submitting || sheet.charge) return;
  showError(root, '');
  const payload = readVotePayload(root);
  if (payload.error !== undefined) {
    showError(root, payload.error);
    return;
  }
  /** @type {HTMLButtonElement | null} */
  const submit = find(root, 'submit');
  sheet.submitting = true;
  if (submit) submit.disabled = true;
  try {
    const { storage, now, makeKey } = sheet.deps;
    const vote = { urna: payload.urna, reais: payload.reais, voterName: payload.voterName };
    const idempotencyKey = submissionKey(loadSubmission(storage, now()), vote, makeKey);
    saveSubmission(storage, { idempotencyKey, ...vote, at: now() });
    const answer = await requestJson('/api/votes', {
      method: 'POST',
      body: payload,
      headers: { 'Idempotency-Key': idempotencyKey },
      fetchImpl: sheet.deps.fetchImpl,
      timeoutMs: CHARGE_REQUEST_MS,
    });
    const charge = answer.ok ? chargeFromAnswer(root, payload, answer.data, idempotencyKey) : null;
    if (!charge) {
      // a refusal made nothing; an answer that never came may have made a charge, which a retry finds
      if (answer.ok || !chargeOutcomeUnknown(answer)) saveSubmission(storage, null);
      if (answer.ok) showError(root, 'O servidor não devolveu o Pix. Tente de novo.', 'resposta sem cobrança');
      else showError(root, answer.error, answer.detail);
      return;
    }
    saveSubmission(storage, null);
    saveCharge(storage, charge);
    adoptCharge(root, charge);
  } finally {
    sheet.submitting = false;
    if (submit && !sheet.charge) submit.disabled = false;
  }
}

/** @param {SheetRoot} root */
async function copyPayload(root) {
  const button = find(root, 'copy-pix');
  const text = field(root, 'pix-payload')?.value ?? '';
  try {
    const clipboard = sheetOf(root).deps.clipboard();
    // a missing clipboard fails here like a refused one
    await /** @type {Pick<Clipboard, 'writeText'>} */ (clipboard).writeText(text);
    setText(button, 'Copiado');
  } catch {
    // a refused clipboard leaves the button as it was; the code stays selectable in the text area
  }
}

/**
 * @param {SheetRoot} root
 * @param {HTMLElement} chip one of the chips, which hold the amounts
 */
function pickChip(root, chip) {
  const input = field(root, 'reais');
  if (input) input.value = chip.dataset.reais ?? '';
  paintChips(root);
}

/** @param {SheetRoot} root */
function paintChips(root) {
  const amount = field(root, 'reais')?.value ?? '';
  for (const chip of /** @type {NodeListOf<HTMLElement>} */ (find(root, 'chips')?.querySelectorAll('[data-reais]') ?? [])) {
    chip.setAttribute('aria-pressed', chip.dataset.reais === amount ? 'true' : 'false');
  }
  paintHint(root);
}

// A submission whose answer never came (the page was reloaded meanwhile) comes back filled in, so that
// sending it again finds the charge it may have made; the CPF is never kept and is typed again.
/** @param {SheetRoot} root */
function refillSubmission(root) {
  const sheet = sheetOf(root);
  const pending = loadSubmission(sheet.deps.storage, sheet.deps.now());
  if (!pending) return;
  const side = /** @type {HTMLInputElement | null} */ (root.querySelector(`input[name="urna"][value="${pending.urna}"]`));
  if (side && isOneOf(PIX_SIDES, pending.urna)) side.checked = true;
  const amount = field(root, 'reais');
  if (amount && pending.reais > 0) amount.value = String(pending.reais);
  const name = field(root, 'voter-name');
  if (name) name.value = pending.voterName;
  paintChips(root);
}

// `deps` (optional): stand-ins for the browser's fetch, clipboard, storage, clock, timers and keys.
/**
 * @param {SheetRoot} [root]
 * @param {Partial<SheetDeps>} [deps]
 */
export function mountVotoForm(root = document, deps = {}) {
  const sheet = sheetOf(root);
  sheet.deps = { ...defaultDeps(), ...deps };
  paintHint(root);
  const stored = loadCharge(sheet.deps.storage, sheet.deps.now());
  if (stored) adoptCharge(root, stored);
  else refillSubmission(root);
  loadVoteRound(root).catch(() => {});

  const chips = find(root, 'chips');
  chips?.addEventListener('click', (event) => {
    const chip = /** @type {Element | null} */ (event.target)?.closest?.('[data-reais]');
    if (chip && chips.contains(chip)) pickChip(root, /** @type {HTMLElement} */ (chip));
  });
  const amount = field(root, 'reais');
  amount?.addEventListener('input', () => paintChips(root));
  amount?.addEventListener('change', () => {
    const snapped = String(clampVoteReais(amount.value));
    if (amount.value !== snapped) amount.value = snapped;
    paintChips(root);
  });
  /** @type {HTMLInputElement | null} */
  const cpf = find(root, 'voter-cpf');
  cpf?.addEventListener('input', () => paintCpfInput(cpf));
  find(root, 'vote-form')?.addEventListener('submit', (event) => {
    event.preventDefault();
    submitVote(root).catch((error) => {
      showError(root, 'Não deu para enviar o voto. Tente de novo.', String(error && error.message ? error.message : error));
    });
  });
  find(root, 'copy-pix')?.addEventListener('click', () => copyPayload(root));
  find(root, 'vote-again')?.addEventListener('click', () => voteAgain(root));
}

// The vote sheet, bound inside the vote page (root = the document) or the Pix stage's home dialog: side,
// amount, name and CPF; then the Pix charge, its QR code and copy-and-paste code, and the wait for payment.
import { CPF_INVALID_MESSAGE, cpfDigits, isValidCpf, maskCpf } from './cpf.mjs';
import { clampVoteReais, readAmount, ASAAS_MIN_REAIS } from './credits.mjs';
import { paidVoteCallout } from './voteCallout.mjs';
import { closeVoteDialog } from './voteModal.mjs';
import { PIX_SIDES, publicUrnaName } from './pixSides.mjs';
import { requestJson } from './voteServer.mjs';
import { isOneOf } from './giftRules.mjs';

/**
 * Where the sheet is bound: the vote page's document, or the Pix stage's home dialog.
 * @typedef {Document | HTMLElement} SheetRoot
 */
/**
 * What the sheet borrows from the browser; tests give their own.
 * @typedef {object} SheetDeps
 * @property {(url: string, init: RequestInit) => Promise<Response>} fetchImpl
 * @property {(ms: number) => Promise<unknown>} wait
 * @property {() => Pick<Clipboard, 'writeText'> | undefined} clipboard
 */

export { CPF_INVALID_MESSAGE, publicUrnaName };

export const PIX_POLL_MS = 500;
export const PIX_POLL_ATTEMPTS = 360;

const WAITING_TEXT = 'Aguardando pagamento…';
const GAVE_UP_TEXT = 'Ainda não caiu. Mantenha esta aba aberta.';
const NO_ROUND_TEXT = 'Nenhuma rodada aberta. Volte daqui a pouco.';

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

/** @param {{ votes?: number, urna?: string }} [charge] */
export function pixVoteTitle({ votes, urna } = {}) {
  if (urna === 'nulo') return votes === 1 ? '1 voto nulo' : `${votes} votos nulos`;
  return `${votes} ${votes === 1 ? 'voto' : 'votos'} na urna ${publicUrnaName(urna)}`;
}

/**
 * @param {{ type?: string, paymentId?: unknown } | null | undefined} event a credits event of the vote server
 * @param {unknown} pendingId
 */
export function isOwnConfirmedPix(event, pendingId) {
  if (!event || event.type !== 'vote') return false;
  if (typeof pendingId !== 'string' || pendingId === '') return false;
  return event.paymentId !== undefined && event.paymentId !== null && String(event.paymentId) === pendingId;
}

// --- sheet ---------------------------------------------------------------------------------------
// Per root: the charge being waited for and the dependencies given at mount.
/** @type {WeakMap<SheetRoot, { pending: string | null, deps: SheetDeps }>} */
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
    sheet = { pending: null, deps: defaultDeps() };
    sheets.set(root, sheet);
  }
  return sheet;
}

/** @returns {SheetDeps} */
function defaultDeps() {
  return {
    fetchImpl: (...args) => globalThis.fetch(...args),
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    clipboard: () => globalThis.navigator?.clipboard,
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
 * @param {SheetRoot} root
 * @param {string} text
 */
function showError(root, text) {
  const line = find(root, 'form-error');
  setText(line, text);
  show(line, text !== '');
}

/**
 * @param {SheetRoot} root
 * @param {string | null} id
 */
function setPending(root, id) {
  sheetOf(root).pending = id;
  if (isDocument(root)) return; // the vote page keeps no marker
  if (id === null) delete root.dataset.pendingPix;
  else root.dataset.pendingPix = id;
}

/** @param {HTMLInputElement | null} input */
export function paintCpfInput(input) {
  if (!input) return;
  const masked = maskCpf(input.value);
  if (input.value !== masked) input.value = masked;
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

/**
 * @param {SheetRoot} [root]
 * @returns {{ error: typeof CPF_INVALID_MESSAGE }
 *   | { error?: undefined, urna: string, reais: number, voterName: string, voterCpf: string }}
 */
export function readVotePayload(root = document) {
  const digits = cpfDigits(field(root, 'voter-cpf')?.value);
  if (!isValidCpf(digits)) return { error: CPF_INVALID_MESSAGE };
  return {
    urna: chosenSide(root),
    reais: clampVoteReais(field(root, 'reais')?.value),
    voterName: field(root, 'voter-name')?.value ?? '',
    voterCpf: digits,
  };
}

// Loads the round into the sheet. Exported so the home dialog can refresh it each time it opens: a
// dialog mounted before the session opened would otherwise keep saying there is none.
/** @param {SheetRoot} [root] */
export async function loadVoteRound(root = document) {
  const sheet = sheetOf(root);
  const status = find(root, 'round-status');
  const form = find(root, 'vote-form');
  const answer = await requestJson('/api/round', { fetchImpl: sheet.deps.fetchImpl });
  if (!answer.ok || !answer.data || typeof answer.data !== 'object') {
    setText(status, `Não deu para ler a rodada: ${answer.error || 'resposta vazia'}`);
    return;
  }
  /** @type {{ round?: unknown, remainingMs?: unknown, score?: Record<string, unknown> | null }} */
  const { round, remainingMs, score } = answer.data;
  if (!round || remainingMs === 0) {
    setText(status, NO_ROUND_TEXT);
    show(form, false);
    return;
  }
  for (const side of ['left', 'right', 'nulo']) {
    const votes = score && Number.isFinite(score[side]) ? score[side] : 0;
    setText(find(root, `score-${side}`), `${votes} votos`);
  }
  setText(status, publicRoundLine());
  // while a charge is on screen the form stays hidden: the viewer is paying
  if (sheet.pending === null) show(form, true);
}

/** @param {SheetRoot} root */
function resetSheet(root) {
  show(find(root, 'vote-form'), true);
  show(find(root, 'pix'), false);
  /** @type {HTMLButtonElement | null} */
  const submit = find(root, 'submit');
  if (submit) submit.disabled = false;
  setText(find(root, 'pix-status'), WAITING_TEXT);
}

/**
 * @param {SheetRoot} root
 * @param {{ viewer?: unknown, urna?: unknown }} [vote] the confirmed vote, for the sheet's last line
 */
export function applyPixConfirmed(root, { viewer, urna } = {}) {
  setPending(root, null);
  if (isDialog(root)) {
    // close first, so the stage's own confirmation is in view
    closeVoteDialog(root);
    resetSheet(root);
    return;
  }
  let text;
  try {
    text = paidVoteCallout({ viewer, urna });
  } catch {
    text = 'Voto confirmado';
  }
  setText(find(root, 'pix-status'), text);
}

/**
 * @param {SheetRoot} root
 * @param {string} id
 * @param {{ viewer: string, urna: string }} confirmation
 */
async function pollPayment(root, id, confirmation) {
  const sheet = sheetOf(root);
  const path = `/api/votes/${encodeURIComponent(id)}`;
  for (let attempt = 0; attempt < PIX_POLL_ATTEMPTS; attempt += 1) {
    if (sheet.pending !== id) return; // confirmed by the public events, or another charge replaced it
    const answer = await requestJson(path, { fetchImpl: sheet.deps.fetchImpl });
    if (sheet.pending !== id) return;
    // A failed poll ends the wait; a payment confirmed later still reaches the stage by its events.
    if (answer.failure === 'network' || answer.data === null) return;
    if (answer.data && /** @type {{ status?: unknown }} */ (answer.data).status === 'confirmed') {
      applyPixConfirmed(root, confirmation);
      return;
    }
    await sheet.deps.wait(PIX_POLL_MS);
  }
  if (sheet.pending === id) setText(find(root, 'pix-status'), GAVE_UP_TEXT);
}

/**
 * @param {SheetRoot} root
 * @param {{ votes: number, urna: string, pix: unknown }} answer
 */
function showCharge(root, answer) {
  /** @type {{ image?: unknown, payload?: unknown }} */
  const pix = answer.pix && typeof answer.pix === 'object' ? answer.pix : {};
  show(find(root, 'vote-form'), false);
  show(find(root, 'pix'), true);
  setText(find(root, 'pix-title'), pixVoteTitle(answer));
  /** @type {HTMLImageElement | null} */
  const qr = find(root, 'pix-qr');
  if (qr) qr.src = `data:image/png;base64,${typeof pix.image === 'string' ? pix.image : ''}`;
  const payload = field(root, 'pix-payload');
  if (payload) payload.value = typeof pix.payload === 'string' ? pix.payload : '';
  setText(find(root, 'copy-pix'), 'Copiar Pix');
  setText(find(root, 'pix-status'), WAITING_TEXT);
}

/** @param {SheetRoot} root */
async function submitVote(root) {
  const sheet = sheetOf(root);
  showError(root, '');
  const payload = readVotePayload(root);
  if (payload.error) {
    showError(root, payload.error);
    return;
  }
  /** @type {HTMLButtonElement | null} */
  const submit = find(root, 'submit');
  if (submit) submit.disabled = true;
  const answer = await requestJson('/api/votes', {
    method: 'POST', body: payload, fetchImpl: sheet.deps.fetchImpl,
  });
  /** @type {{ id?: unknown, urna?: unknown, votes?: unknown, pix?: unknown } | null} */
  const charge = answer.ok && answer.data && typeof answer.data === 'object' ? answer.data : null;
  const id = charge && charge.id !== undefined && charge.id !== null ? String(charge.id) : '';
  if (!charge || id === '') {
    showError(root, answer.ok ? 'resposta do servidor sem cobrança Pix' : answer.error);
    if (submit) submit.disabled = false;
    return;
  }
  const urna = isOneOf(PIX_SIDES, charge.urna) ? charge.urna : payload.urna;
  const votes = Number.isInteger(charge.votes) ? charge.votes : payload.reais;
  showCharge(root, { votes, urna, pix: charge.pix });
  setPending(root, id);
  pollPayment(root, id, { viewer: payload.voterName, urna: payload.urna }).catch(() => {});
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
  for (const other of /** @type {HTMLElement} the chip's own list */ (find(root, 'chips')).querySelectorAll('[data-reais]')) {
    other.setAttribute('aria-pressed', other === chip ? 'true' : 'false');
  }
  paintHint(root);
}

// `deps` (optional): fetchImpl, wait(ms) and clipboard() stand in for the browser's.
/**
 * @param {SheetRoot} [root]
 * @param {Partial<SheetDeps>} [deps]
 */
export function mountVotoForm(root = document, deps = {}) {
  const sheet = sheetOf(root);
  sheet.deps = { ...defaultDeps(), ...deps };
  paintHint(root);
  loadVoteRound(root).catch(() => {});

  const chips = find(root, 'chips');
  chips?.addEventListener('click', (event) => {
    const chip = /** @type {Element | null} */ (event.target)?.closest?.('[data-reais]');
    if (chip && chips.contains(chip)) pickChip(root, /** @type {HTMLElement} */ (chip));
  });
  const amount = field(root, 'reais');
  amount?.addEventListener('input', () => paintHint(root));
  amount?.addEventListener('change', () => {
    const snapped = String(clampVoteReais(amount.value));
    if (amount.value !== snapped) amount.value = snapped;
    paintHint(root);
  });
  /** @type {HTMLInputElement | null} */
  const cpf = find(root, 'voter-cpf');
  cpf?.addEventListener('input', () => paintCpfInput(cpf));
  find(root, 'vote-form')?.addEventListener('submit', (event) => {
    event.preventDefault();
    submitVote(root).catch((error) => {
      showError(root, `Não deu para enviar o voto: ${error && error.message ? error.message : error}`);
      /** @type {HTMLButtonElement | null} */
      const submit = find(root, 'submit');
      if (submit) submit.disabled = false;
    });
  });
  find(root, 'copy-pix')?.addEventListener('click', () => copyPayload(root));
}

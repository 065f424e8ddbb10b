// The vote sheet driven through its elements, on a small stand-in document: what a tap on "CONFIRMA"
// sends, what it refuses, and the state the form is left in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mountVotoForm } from '../../web/js/votoForm.mjs';
import { wireVoteModal } from '../../web/js/voteModal.mjs';

// Just enough of an element: fields, attributes, children, listeners; `fire` runs the listeners.
function element(tag, fields = {}) {
  const listeners = {};
  const el = {
    tagName: tag.toUpperCase(), hidden: false, disabled: false, value: '', checked: false, textContent: '',
    dataset: {}, attributes: {}, children: [], ...fields,
    setAttribute(name, value) { el.attributes[name] = String(value); },
    getAttribute(name) { return el.attributes[name] ?? null; },
    removeAttribute(name) { delete el.attributes[name]; },
    append(...nodes) { for (const node of nodes) if (typeof node === 'string') el.textContent += node; else el.children.push(node); },
    querySelectorAll: () => el.children,
    addEventListener(type, run) { (listeners[type] ||= []).push(run); },
    fire(type, event = {}) {
      for (const run of listeners[type] ?? []) run({ target: el, preventDefault() {}, ...event });
    },
    setSelectionRange() {},
    selectionStart: null,
  };
  return el;
}

// The vote page's elements, with a side chosen, a name and a CPF as typed.
function sheetDocument({ urna = 'right', name = 'Ana', cpf = '', reais = '10' } = {}) {
  const ids = ['round-status', 'vote-form', 'score-left', 'score-right', 'score-nulo', 'chips', 'reais', 'votes-hint',
    'voter-name', 'voter-cpf', 'submit', 'form-error', 'pix', 'pix-eyebrow', 'pix-title', 'pix-pay', 'pix-clock',
    'pix-qr', 'pix-payload', 'copy-pix', 'pix-status', 'vote-again'];
  const byId = Object.fromEntries(ids.map((id) => [id, element(id === 'vote-form' ? 'form' : 'div')]));
  byId['vote-form'].hidden = true;
  byId.pix.hidden = true;
  byId.reais.value = reais;
  byId['voter-name'].value = name;
  byId['voter-cpf'].value = cpf;
  const sides = ['left', 'right', 'nulo'].map((value) => element('input', { value, checked: value === urna }));
  const doc = {
    byId,
    getElementById: (id) => byId[id] ?? null,
    querySelector: (selector) => (selector === 'input[name="urna"]:checked' ? sides.find((s) => s.checked) ?? null : null),
    createElement: (tag) => element(tag),
  };
  for (const el of Object.values(byId)) el.ownerDocument = doc;
  return doc;
}

// A vote server that opens a session and answers each charge with `charge(body)`.
function voteServer(charge) {
  const charges = [];
  const json = (status, body) => ({ status, ok: status < 300, json: async () => body });
  const fetchImpl = async (url, init) => {
    if (url === '/api/round') {
      return json(200, { round: { id: 's1' }, remainingMs: 300000, score: { left: 2, right: 9, nulo: 0 } });
    }
    if (url === '/api/votes') {
      const body = JSON.parse(init.body);
      charges.push(body);
      return charge(body);
    }
    return json(404, { error: 'não encontrado' });
  };
  return { charges, fetchImpl, json };
}

// Mounts the sheet and taps "CONFIRMA"; resolves once the charge request (if any) has been answered.
async function tapConfirma(doc, server) {
  const memory = new Map();
  const storage = { getItem: (k) => memory.get(k) ?? null, setItem: (k, v) => memory.set(k, v), removeItem: (k) => memory.delete(k) };
  mountVotoForm(doc, {
    fetchImpl: server.fetchImpl, storage, now: () => 1000, schedule: () => () => {}, makeKey: () => 'chave-1',
  });
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
  doc.byId['vote-form'].fire('submit');
  // the request and its answer are a few promise turns away
  await new Promise((resolve) => setImmediate(resolve));
  await new Promise((resolve) => setImmediate(resolve));
}

test('the scores go under their own sides', async () => {
  const doc = sheetDocument();
  await tapConfirma(doc, voteServer(() => ({ status: 500, ok: false, json: async () => ({}) })));
  assert.deepEqual(['left', 'right', 'nulo'].map((side) => doc.byId[`score-${side}`].textContent), ['2 votos', '9 votos', '0 votos']);
});

test('the sheet sends only a real CPF, as digits, and refuses the rest before any request', async () => {
  const cases = [
    // [typed CPF, name, what is sent or the error shown]
    ['529.982.247-25', 'Ana', { voterCpf: '52998224725', voterName: 'Ana' }],
    ['111.444.777-35', '  Bia  ', { voterCpf: '11144477735', voterName: 'Bia' }],
    ['529.982.247-26', 'Ana', 'Estes números não formam um CPF válido. Confira os dígitos.'],
    ['111.111.111-11', 'Ana', 'Estes números não formam um CPF válido. Confira os dígitos.'],
    ['529.982.247', 'Ana', 'Digite os 11 dígitos do CPF, como em 000.000.000-00.'],
    ['529.982.247-25', '   ', 'Digite o seu nome.'],
  ];
  for (const [cpf, name, expected] of cases) {
    const doc = sheetDocument({ cpf, name });
    const server = voteServer(() => ({ status: 503, ok: false, json: async () => ({}) }));
    await tapConfirma(doc, server);
    if (typeof expected === 'string') {
      assert.deepEqual([server.charges, doc.byId['form-error'].textContent, doc.byId['form-error'].hidden], [[], expected, false], cpf);
    } else {
      assert.deepEqual(server.charges, [{ urna: 'right', reais: 10, ...expected }], cpf);
    }
  }
});

test('a refused charge gives the button back with the reason in plain words', async () => {
  const cases = [
    [409, { error: 'A rodada está terminando e o seu Pix não chegaria a tempo. Espere a próxima rodada.' },
      'A rodada está terminando e o seu Pix não chegaria a tempo. Espere a próxima rodada.'],
    [400, { error: 'voterName esperado nome de 1 a 40 caracteres; recebido "x"' },
      'O servidor não aceitou estes dados. Confira o que foi preenchido. '],
  ];
  for (const [status, body, shown] of cases) {
    const doc = sheetDocument({ cpf: '529.982.247-25' });
    const server = voteServer(() => ({ status, ok: false, json: async () => body }));
    await tapConfirma(doc, server);
    assert.equal(server.charges.length, 1);
    assert.deepEqual([doc.byId.submit.disabled, doc.byId['form-error'].textContent, doc.byId.pix.hidden], [false, shown, true]);
    assert.equal(doc.byId['vote-form'].hidden, false);
  }
});

test('a tap inside the vote dialog leaves it open; only the backdrop closes it', () => {
  const dialog = element('dialog', { open: true });
  dialog.close = () => { dialog.open = false; };
  dialog.showModal = () => { dialog.open = true; };
  dialog.hasAttribute = () => false;
  wireVoteModal({ dialog });
  const inside = element('button');
  dialog.fire('click', { target: inside });
  assert.equal(dialog.open, true);
  dialog.fire('click', { target: dialog });
  assert.equal(dialog.open, false);
});

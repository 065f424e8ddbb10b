// Gifts tab: edit, test and remove gift rules; a saved rule applies from the next accepted gift.
import {
  DEFAULT_GIFT_RULES, MIN_POINTS_PER_UNIT, MAX_POINTS_PER_UNIT, validateGiftRules, previewGift, normalizeGiftName,
} from './giftRules.mjs';
import { domNode, replaceChildren } from './domNode.mjs';
import { storageIssue } from './panelGeral.mjs';
import { formatBrazilianNumber, parseBrazilianNumber, readNumberField } from './brazilianNumber.mjs';
import { bindRangeValue, redrawKeepingFocus } from './panelControls.mjs';
/** @import { CatalogGift, GiftRule, Issue } from '../../types/config' */
/** @import { ConfigStore } from './configStore.mjs' */
/** @import { PanelShell } from './panelShell.mjs' */

/** @type {Record<string, string>} */
const SIDE_NAMES = { left: 'esquerda', right: 'direita' };
/**
 * A rule as the form shows it: a stored rule, the blank one, or one started from the catalogue.
 * @typedef {object} RuleDraft
 * @property {string | null} [id]
 * @property {string | null} [giftId]
 * @property {readonly string[]} [names]
 * @property {string} [urna]
 * @property {number} [pointsPerUnit]
 * @property {string} [comboMode]
 * @property {string} [animation]
 * @property {string} [effect]
 * @property {string} [sound]
 * @property {number} [soundVolume]
 * @property {boolean} [enabled]
 */

/** @type {Readonly<Required<Omit<RuleDraft, 'id'>>>} */
const BLANK = Object.freeze({
  names: [''], giftId: '', urna: 'right', pointsPerUnit: 1, comboMode: 'batch', animation: 'completa',
  effect: 'brilho', sound: 'default', soundVolume: 1, enabled: true,
});

/** @param {{ names?: readonly string[], name?: string } | null | undefined} rule */
const firstName = (rule) => (Array.isArray(rule?.names) && rule.names[0]) || rule?.name || '';
/** @param {number} value */
const clamp01 = (value) => Math.min(1, Math.max(0, value));

// How a row names its rule, on screen and for the buttons that act on it.
/** @param {{ names?: readonly string[], name?: string, giftId?: string | null }} rule */
export const ruleTitle = (rule) => (firstName(rule) || 'sem nome') + (rule.giftId ? ` · giftId ${rule.giftId}` : '');

export const RESTORE_RULES = Object.freeze({
  title: 'Restaurar as regras de fábrica?',
  text: 'Todas as regras de presente guardadas dão lugar às duas de fábrica (Rosa → direita, Rosa branca → '
    + 'esquerda, 1 ponto cada).',
  action: 'Restaurar regras',
});

// The list with the form's rule last, and every reason "Salvar regra" would refuse it. The points are read the
// Brazilian way; an unreadable text is refused as typed instead of becoming another number.
/**
 * The rule form's fields as typed (the points as text, the volume in percent).
 * @typedef {object} RuleForm
 * @property {string | null} [id] the edited rule's, none for a new rule
 * @property {string} name
 * @property {string} [giftId]
 * @property {string} urna
 * @property {string} points
 * @property {boolean} enabled
 * @property {string} comboMode
 * @property {string} animation
 * @property {string} effect
 * @property {string} sound
 * @property {string | number} volume
 */

/**
 * @param {RuleForm} form
 * @param {readonly GiftRule[]} stored
 * @returns {{ rules: GiftRule[], issues: Issue[] }}
 */
export function checkFormRule(form, stored) {
  const points = readNumberField(form.points, {
    field: `rules[${stored.length}].pointsPerUnit`, name: 'pontos por unidade',
    min: MIN_POINTS_PER_UNIT, max: MAX_POINTS_PER_UNIT, integer: true,
  });
  const giftId = String(form.giftId ?? '').trim();
  const rule = {
    id: form.id ?? undefined,
    giftId: giftId || null,
    names: [form.name],
    urna: form.urna,
    pointsPerUnit: points.ok ? points.value : MIN_POINTS_PER_UNIT,
    enabled: form.enabled,
    comboMode: form.comboMode,
    animation: form.animation,
    effect: form.effect,
    sound: form.sound,
    soundVolume: clamp01(Number(form.volume) / 100),
  };
  const checked = validateGiftRules([...stored, rule]);
  return { rules: checked.rules, issues: points.ok ? checked.issues : [points.issue, ...checked.issues] };
}

// The extras column: combo, animation, effect, sound (when not the default) and the off marker.
/** @param {GiftRule} rule */
export function ruleExtras(rule) {
  const parts = [rule.comboMode === 'individual' ? 'individual' : 'lote', rule.animation, rule.effect];
  if (rule.sound === 'silent') parts.push('sem som');
  else if (rule.sound && rule.sound !== 'default') parts.push(rule.sound);
  if (rule.enabled === false) parts.push('desligada');
  return parts.join(' · ');
}

/**
 * @param {object} deps
 * @param {ConfigStore} deps.store
 * @param {PanelShell} deps.shell
 * @param {Document} [deps.root]
 */
export function mountPresentes({ store, shell, root = document }) {
  /**
   * The panel page holds every element this tab asks for.
   * @template {HTMLElement} [T=HTMLElement]
   * @param {string} id
   * @returns {T}
   */
  const byId = (id) => /** @type {T} */ (root.getElementById(id));
  /**
   * @type {{ name: HTMLInputElement, giftId: HTMLInputElement, urna: HTMLSelectElement, points: HTMLInputElement,
   *   combo: HTMLSelectElement, animation: HTMLSelectElement, effect: HTMLSelectElement, sound: HTMLSelectElement,
   *   volume: HTMLInputElement, enabled: HTMLInputElement }}
   */
  const f = {
    name: byId('rule-name'),
    giftId: byId('rule-gift-id'),
    urna: byId('rule-urna'),
    points: byId('rule-points'),
    combo: byId('rule-combo'),
    animation: byId('rule-animation'),
    effect: byId('rule-effect'),
    sound: byId('rule-sound'),
    volume: byId('rule-volume'),
    enabled: byId('rule-enabled'),
  };
  const status = byId('rule-status');
  const list = byId('rules-list');
  /** @type {string | null} */
  let editingId = null;

  /** @param {string} text */
  const say = (text) => { status.textContent = text; };
  const showVolume = bindRangeValue(f.volume, byId('rule-volume-value'));

  /** @param {string} selected */
  const buildSoundOptions = (selected) => {
    const sounds = store.get().audio.sounds;
    const values = ['default', 'silent', ...sounds];
    replaceChildren(f.sound,
      domNode('option', { value: 'default' }, 'som padrão do jogo'),
      domNode('option', { value: 'silent' }, 'sem som nesta regra'),
      ...sounds.map((name) => domNode('option', { value: name }, name)));
    f.sound.value = values.includes(selected) ? selected : 'default';
  };

  // Rule ids are unique in a stored list, so this leaves out the edited rule and only that one.
  const others = () => store.get().rules.filter((rule) => editingId === null || rule.id !== editingId);

  const check = () => checkFormRule({
    id: editingId,
    name: f.name.value,
    giftId: f.giftId.value,
    urna: f.urna.value,
    points: f.points.value,
    enabled: f.enabled.checked,
    comboMode: f.combo.value,
    animation: f.animation.value,
    effect: f.effect.value,
    sound: f.sound.value,
    volume: f.volume.value,
  }, others());

  /**
   * @param {Issue[]} issues
   * @param {{ prefix?: string, suffix?: string }} [options]
   */
  const refuse = (issues, { prefix = '', suffix = '' } = {}) => {
    shell.showIssues(issues.map((issue) => ({ ...issue, error: true })));
    say(`${prefix}confira a regra: ${issues[0].message}${suffix}`);
    if (issues.some((issue) => issue.field.endsWith('.pointsPerUnit'))) f.points.setAttribute('aria-invalid', 'true');
    else f.points.removeAttribute('aria-invalid');
  };

  /** @param {Readonly<RuleDraft> | null} record */
  const fillForm = (record) => {
    /** @type {Readonly<RuleDraft>} */
    const rule = record ?? BLANK;
    editingId = rule.id ?? null;
    f.name.value = firstName(rule);
    f.giftId.value = rule.giftId ?? '';
    f.urna.value = rule.urna ?? BLANK.urna;
    f.points.value = formatBrazilianNumber(rule.pointsPerUnit ?? BLANK.pointsPerUnit);
    f.points.removeAttribute('aria-invalid');
    f.combo.value = rule.comboMode ?? BLANK.comboMode;
    f.animation.value = rule.animation ?? BLANK.animation;
    f.effect.value = rule.effect ?? BLANK.effect;
    buildSoundOptions(rule.sound ?? 'default');
    f.volume.value = String(Math.round((rule.soundVolume ?? 1) * 100));
    showVolume();
    f.enabled.checked = rule.enabled !== false;
  };

  /**
   * @param {readonly GiftRule[]} rules
   * @param {string} message
   */
  const persist = async (rules, message) => {
    const result = await store.save({ ...store.get(), rules });
    shell.showIssues(result.ok ? result.issues : [storageIssue(result.error)]);
    redrawKeepingFocus(list, renderRules, f.name);
    if (!result.ok) say(`não foi possível salvar: ${result.error}`);
    else if (result.issues.length) say(`salvo com ajustes: ${result.issues[0].message}`);
    else say(message);
    return result;
  };

  /** @param {GiftRule} rule */
  const remove = async (rule) => {
    const result = await persist(store.get().rules.filter((stored) => stored.id !== rule.id),
      `regra de ${firstName(rule)} removida`);
    if (result.ok && editingId === rule.id) fillForm(null);
    return result;
  };

  function renderRules() {
    const rules = store.get().rules;
    if (!rules.length) {
      replaceChildren(list, domNode('li', { class: 'rule-row empty' }, 'Nenhuma regra: presente desconhecido não pontua.'));
      return;
    }
    replaceChildren(list, ...rules.map((rule) => domNode('li', {
      class: rule.enabled === false ? 'rule-row off' : 'rule-row', dataset: { key: rule.id },
    },
      domNode('span', { class: 'rule-name' }, ruleTitle(rule)),
      domNode('span', { class: 'rule-target' }, `urna ${SIDE_NAMES[rule.urna] ?? rule.urna}`),
      domNode('span', { class: 'rule-points' }, `${formatBrazilianNumber(rule.pointsPerUnit)} pt/un.`),
      domNode('span', { class: 'rule-extras' }, ruleExtras(rule)),
      domNode('button', {
        type: 'button',
        dataset: { action: 'edit' },
        'aria-label': `Editar regra ${ruleTitle(rule)}`,
        onclick: () => { fillForm(rule); say(`editando ${firstName(rule)}; salve para aplicar`); },
      }, 'Editar'),
      domNode('button', {
        type: 'button',
        dataset: { action: 'remove' },
        'aria-label': `Remover regra ${ruleTitle(rule)}`,
        onclick: () => { remove(rule); },
      }, 'Remover'))));
  }

  const save = async () => {
    const typed = f.name.value;
    const checked = check();
    if (checked.issues.length) {
      refuse(checked.issues);
      return { ok: false, issues: checked.issues };
    }
    const result = await persist(checked.rules, `${typed} salvo; vale a partir do próximo presente aceito`);
    // The form rule went in last, and its id is its own: the form now edits exactly that rule.
    const savedId = checked.rules[checked.rules.length - 1].id;
    const saved = result.ok ? store.get().rules.find((stored) => stored.id === savedId) : null;
    if (saved) fillForm(saved);
    return result;
  };

  // Answers only for a rule "Salvar regra" would save, so a test never promises what a save refuses.
  const test = () => {
    const checked = check();
    if (checked.issues.length) {
      refuse(checked.issues, { prefix: 'teste: ', suffix: ' · nada foi enviado à rodada' });
      return { matched: false, issues: checked.issues };
    }
    const rule = checked.rules[checked.rules.length - 1];
    const preview = previewGift({ giftId: rule.giftId, name: rule.names[0], units: 1 }, checked.rules);
    const text = preview.matched
      ? `teste: +${formatBrazilianNumber(preview.points)} na urna ${SIDE_NAMES[preview.urna] ?? preview.urna} `
        + `(${formatBrazilianNumber(preview.rule.pointsPerUnit)} por unidade) · nada foi enviado à rodada`
      : `teste: presente não pontua (${preview.reason}) · nada foi enviado à rodada`;
    say(text);
    return preview;
  };

  /** @param {Partial<CatalogGift> | null | undefined} gift */
  const selectGift = (gift) => {
    const wanted = normalizeGiftName(gift?.name);
    const giftId = gift?.giftId === undefined || gift?.giftId === null ? '' : String(gift.giftId);
    const existing = store.get().rules.find((rule) =>
      (giftId && rule.giftId !== null && rule.giftId !== undefined && String(rule.giftId) === giftId)
      || (wanted && rule.names.includes(wanted)));
    if (existing) {
      fillForm(existing);
      say(`regra de ${firstName(existing)} carregada do catálogo; ajuste e salve`);
      return existing;
    }
    const points = parseBrazilianNumber(f.points.value);
    fillForm({
      giftId: giftId || null,
      names: [gift?.name ?? ''],
      urna: f.urna.value,
      pointsPerUnit: points !== null && points >= MIN_POINTS_PER_UNIT ? points : 1,
      comboMode: f.combo.value,
      animation: f.animation.value,
      effect: f.effect.value,
      sound: f.sound.value,
      soundVolume: clamp01(Number(f.volume.value) / 100),
      enabled: true,
    });
    say(`${gift?.name ?? ''} escolhido do catálogo; ajuste urna e pontos e salve`);
    return null;
  };

  for (const select of [f.urna, f.combo, f.animation, f.effect]) {
    select.title = `opções: ${[...select.options].map((option) => option.value).join(', ')}`;
  }
  byId('rule-save').addEventListener('click', () => { save(); });
  byId('rule-test').addEventListener('click', test);
  byId('rule-clear').addEventListener('click', () => { fillForm(null); say('nova regra em branco'); });
  byId('rules-restore').addEventListener('click', async () => {
    if (!(await shell.confirm(RESTORE_RULES))) return;
    await persist(DEFAULT_GIFT_RULES.map((rule) => ({ ...rule, names: [...rule.names] })),
      'regras padrão restauradas (Rosa → direita, Rosa branca → esquerda)');
    fillForm(null);
  });

  renderRules();
  fillForm(null);
  shell.registerRefresh(() => {
    buildSoundOptions(f.sound.value);
    redrawKeepingFocus(list, renderRules, f.name);
  });
  return { renderRules, fillForm, save, test, selectGift, remove };
}

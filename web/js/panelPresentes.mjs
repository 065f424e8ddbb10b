// Gifts tab: edit, test and remove gift rules; a saved rule applies from the next accepted gift.
import {
  DEFAULT_GIFT_RULES, MAX_POINTS_PER_UNIT, validateGiftRules, previewGift, normalizeGiftName,
} from './giftRules.mjs';
import { domNode, replaceChildren } from './domNode.mjs';
import { storageIssue } from './panelGeral.mjs';

const SIDE_NAMES = { left: 'esquerda', right: 'direita' };
const BLANK = Object.freeze({
  names: [''], giftId: '', urna: 'right', pointsPerUnit: 1, comboMode: 'batch', animation: 'completa',
  effect: 'brilho', sound: 'default', soundVolume: 1, enabled: true,
});

const firstName = (rule) => (Array.isArray(rule?.names) && rule.names[0]) || rule?.name || '';
const clamp01 = (value) => Math.min(1, Math.max(0, value));

// The extras column: combo, animation, effect, sound (when not the default) and the off marker.
export function ruleExtras(rule) {
  const parts = [rule.comboMode === 'individual' ? 'individual' : 'lote', rule.animation, rule.effect];
  if (rule.sound === 'silent') parts.push('sem som');
  else if (rule.sound && rule.sound !== 'default') parts.push(rule.sound);
  if (rule.enabled === false) parts.push('desligada');
  return parts.join(' · ');
}

export function mountPresentes({ store, shell, root = document }) {
  const byId = (id) => root.getElementById(id);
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
  let editingId = null;

  const say = (text) => { status.textContent = text; };

  const buildSoundOptions = (selected) => {
    const sounds = store.get().audio.sounds;
    const values = ['default', 'silent', ...sounds];
    replaceChildren(f.sound,
      domNode('option', { value: 'default' }, 'som padrão do jogo'),
      domNode('option', { value: 'silent' }, 'sem som nesta regra'),
      ...sounds.map((name) => domNode('option', { value: name }, name)));
    f.sound.value = values.includes(selected) ? selected : 'default';
  };

  const formRule = () => {
    const giftId = f.giftId.value.trim();
    return {
      id: editingId ?? undefined,
      giftId: giftId || null,
      names: [f.name.value],
      urna: f.urna.value,
      pointsPerUnit: Number(f.points.value),
      enabled: f.enabled.checked,
      comboMode: f.combo.value,
      animation: f.animation.value,
      effect: f.effect.value,
      sound: f.sound.value,
      soundVolume: clamp01(Number(f.volume.value) / 100),
    };
  };

  const others = () => store.get().rules.filter((rule) => editingId === null || rule.id !== editingId);

  const fillForm = (record) => {
    const rule = record ?? BLANK;
    editingId = rule.id ?? null;
    f.name.value = firstName(rule);
    f.giftId.value = rule.giftId ?? '';
    f.urna.value = rule.urna ?? BLANK.urna;
    f.points.value = String(rule.pointsPerUnit ?? BLANK.pointsPerUnit);
    f.combo.value = rule.comboMode ?? BLANK.comboMode;
    f.animation.value = rule.animation ?? BLANK.animation;
    f.effect.value = rule.effect ?? BLANK.effect;
    buildSoundOptions(rule.sound ?? 'default');
    f.volume.value = String(Math.round((rule.soundVolume ?? 1) * 100));
    f.enabled.checked = rule.enabled !== false;
  };

  const persist = async (rules, message) => {
    const result = await store.save({ ...store.get(), rules });
    shell.showIssues(result.ok ? result.issues : [storageIssue(result.error)]);
    renderRules();
    if (!result.ok) say(`não foi possível salvar: ${result.error}`);
    else if (result.issues.length) say(`salvo com ajustes: ${result.issues[0].message}`);
    else say(message);
    return result;
  };

  const remove = async (rule) => {
    const result = await persist(store.get().rules.filter((r) => r.id !== rule.id),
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
    replaceChildren(list, ...rules.map((rule) => domNode('li', { class: rule.enabled === false ? 'rule-row off' : 'rule-row' },
      domNode('span', { class: 'rule-name' }, (firstName(rule) || 'sem nome') + (rule.giftId ? ` · giftId ${rule.giftId}` : '')),
      domNode('span', { class: 'rule-target' }, `urna ${SIDE_NAMES[rule.urna] ?? rule.urna}`),
      domNode('span', { class: 'rule-points' }, `${rule.pointsPerUnit} pt/un.`),
      domNode('span', { class: 'rule-extras' }, ruleExtras(rule)),
      domNode('button', {
        type: 'button',
        onclick: () => { fillForm(rule); say(`editando ${firstName(rule)}; salve para aplicar`); },
      }, 'Editar'),
      domNode('button', { type: 'button', onclick: () => { remove(rule); } }, 'Remover'))));
  }

  const save = async () => {
    const rule = formRule();
    const typed = f.name.value;
    const checked = validateGiftRules([...others(), rule]);
    if (checked.issues.length) {
      shell.showIssues(checked.issues.map((issue) => ({ ...issue, error: true })));
      say(`confira a regra: ${checked.issues[0].message}`);
      return { ok: false, issues: checked.issues };
    }
    const result = await persist(checked.rules, `${typed} salvo; vale a partir do próximo presente aceito`);
    if (result.ok) {
      const wanted = normalizeGiftName(typed);
      const saved = store.get().rules.find((r) => (rule.id !== undefined && r.id === rule.id))
        ?? store.get().rules.find((r) => r.names[0] === wanted);
      if (saved) fillForm(saved);
    }
    return result;
  };

  const test = () => {
    const rule = formRule();
    const name = normalizeGiftName(f.name.value);
    const preview = previewGift({ giftId: rule.giftId, name, units: 1 }, [...others(), { ...rule, names: [name] }]);
    const text = preview.matched
      ? `teste: +${preview.points} na urna ${SIDE_NAMES[preview.urna] ?? preview.urna} (${preview.rule.pointsPerUnit} por unidade) · nada foi enviado à rodada`
      : `teste: presente não pontua (${preview.reason}) · nada foi enviado à rodada`;
    say(text);
    return preview;
  };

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
    const points = Number(f.points.value);
    fillForm({
      giftId: giftId || null,
      names: [gift?.name ?? ''],
      urna: f.urna.value,
      pointsPerUnit: points || 1,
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
  f.points.max = String(MAX_POINTS_PER_UNIT);
  byId('rule-save').addEventListener('click', () => { save(); });
  byId('rule-test').addEventListener('click', test);
  byId('rule-clear').addEventListener('click', () => { fillForm(null); say('nova regra em branco'); });
  byId('rules-restore').addEventListener('click', async () => {
    await persist(DEFAULT_GIFT_RULES.map((rule) => ({ ...rule, names: [...rule.names] })),
      'regras padrão restauradas (Rosa → direita, Rosa branca → esquerda)');
    fillForm(null);
  });

  renderRules();
  fillForm(null);
  shell.registerRefresh(() => {
    buildSoundOptions(f.sound.value);
    renderRules();
  });
  return { renderRules, fillForm, save, test, selectGift, remove };
}

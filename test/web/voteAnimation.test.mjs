import { test } from 'node:test';
import assert from 'node:assert/strict';
import { animationPlan, animationSpeedFactor, createEffectQueue, particleStyles } from '../../web/js/voteAnimation.mjs';

test('plans: known values kept, unknown ones replaced and flagged', () => {
  const cases = [
    [{ animation: 'voar' }, {}, ['completa', 'brilho', 1, true, false, 0, true]],
    [{ animation: 'rapida', effect: 'confete' }, {}, ['rapida', 'confete', 0.6, true, false, 18, false]],
    [{ animation: 'sem-mao', effect: 'fogos' }, {}, ['sem-mao', 'fogos', 1, false, false, 24, false]],
    [{ animation: 'destaque', effect: 'raio' }, {}, ['destaque', 'brilho', 1, true, true, 0, true]],
    [{ effect: 'confete' }, { reducedMotion: true }, ['completa', 'confete', 1, true, false, 0, false]],
    [null, {}, ['completa', 'brilho', 1, true, false, 0, false]],
    [{ animation: 'toString' }, {}, ['completa', 'brilho', 1, true, false, 0, true]],
  ];
  for (const [rule, options, expected] of cases) {
    const plan = animationPlan(rule, options);
    assert.deepEqual([plan.animation, plan.effect, plan.speedFactor, plan.showArm, plan.highlightTotal, plan.particles, plan.fallback],
      expected, JSON.stringify(rule));
    assert.equal(plan.reducedMotion, Boolean(options.reducedMotion));
  }
  assert.deepEqual(['rapida', 'completa', 'voar', undefined].map(animationSpeedFactor), [0.6, 1, 1, 1]);
});

test('at most three effects at once; dropped, not delayed', () => {
  const queue = createEffectQueue();
  const plan = animationPlan({ effect: 'fogos' });
  const played = [1, 2, 3, 4].map(() => queue.trigger(plan));
  assert.deepEqual(played.map((r) => [r.played, r.reason ?? null, r.active]),
    [[true, null, 1], [true, null, 2], [true, null, 3], [false, 'efeitos-demais', 3]]);
  assert.deepEqual([played[0].particles, played[0].effect], [24, 'fogos']);
  assert.equal(queue.release(), 2);
  assert.equal(queue.trigger(plan).played, true);
  assert.deepEqual(queue.trigger(null), { played: false, reason: 'plano-invalido', active: 3 });
  assert.deepEqual(queue.trigger({ effect: 'brilho' }).reason, 'plano-invalido');
  const empty = createEffectQueue({ cap: 1 });
  assert.deepEqual([empty.release(), empty.active()], [0, 0]);
});

test('particle styles from the random source', () => {
  assert.deepEqual(particleStyles(-2, () => 0.5), []);
  assert.deepEqual(particleStyles(3, () => 0.5), Array(3).fill({ '--x': '50%', '--delay': '150ms', '--drift': '0px', '--size': '7px' }));
  assert.deepEqual(particleStyles(1, () => 0), [{ '--x': '0%', '--delay': '0ms', '--drift': '-40px', '--size': '4px' }]);
  const draws = [0.125, 0.999, 0.9, 0.25];
  let i = 0;
  assert.deepEqual(particleStyles(1, () => draws[i++]), [{ '--x': '13%', '--delay': '300ms', '--drift': '32px', '--size': '6px' }]);
});

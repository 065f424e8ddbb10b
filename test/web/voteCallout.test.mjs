import { test } from 'node:test';
import assert from 'node:assert/strict';
import { censorVoterName, paidVoteCallout, paintVoteCallout } from '../../web/js/voteCallout.mjs';

test('a name is censored to the start of its first word', () => {
  const cases = [
    ['Ana Maria', 'ana**'], ['@jo', 'jo**'], ['', '***'], ['   ', '***'], [undefined, '***'], ['ana**', 'ana**'],
    ['  Mariana  Souza ', 'mar**'], ['@@dupla', '@du**'], ['@', '***'], ['ÉRICA', 'éri**'],
    ['<img src=x onerror=alert(1)>', '<im**'], ['Zé', 'zé**'],
    // typed to look censored, the server's form of a name, characters beyond the UTF-16 plane, hidden marks
    ['FULANODETAL_CPF_52998224725**', 'ful**'], ['😀😀😀**', '😀😀😀**'], ['😀😀😀 Ana', '😀😀😀**'],
    ['\u202EANA', 'ana**'], ['c\u200Dp\u200Df\u200D52998224725', 'cpf**'], ['\u0085Zé', 'zé**'],
    ['\u2029\u2028Bia', 'bia**'], ['ana\u2028bia', 'ana**'],
  ];
  for (const [name, censored] of cases) assert.equal(censorVoterName(name), censored, String(name));
});

test('the callout names the side by its public number, or says null', () => {
  assert.equal(paidVoteCallout({ viewer: 'Mariana', urna: 'right' }), 'mar** votou no 13');
  assert.equal(paidVoteCallout({ viewer: 'Ana', urna: 'left' }), 'ana** votou no 22');
  assert.equal(paidVoteCallout({ viewer: 'Ana', urna: 'nulo' }), 'ana** votou nulo');
  assert.throws(() => paidVoteCallout({ viewer: 'Ana', urna: 'centro' }), /urna esperada/);
});

test('painting the callout shows a vote as text and hides an empty one', () => {
  const el = { hidden: true, textContent: '', className: 'vote-callout' };
  paintVoteCallout(el, { viewer: '<b>Marcos</b>', urna: 'left' });
  assert.deepEqual(el, { hidden: false, textContent: '<b>** votou no 22', className: 'vote-callout left' });
  paintVoteCallout(el, null);
  assert.deepEqual(el, { hidden: true, textContent: '', className: 'vote-callout' });
  paintVoteCallout(null, { viewer: 'x', urna: 'left' }); // no element: nothing to do
});

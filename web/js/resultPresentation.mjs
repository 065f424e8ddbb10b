// Texts of the end-of-round veil.
/** @import { RoundSnapshot } from '../../types/round' */
import { portraitForSequence } from './votePortrait.mjs';

/** @param {unknown} share */
export function formatVoteShare(share) {
  return `${(Number(share) * 100).toFixed(1).replace('.', ',')}%`;
}

/** @param {Pick<RoundSnapshot, 'winner' | 'left' | 'right'>} snap */
export function winnerPresentation(snap) {
  const winner = snap && snap.winner;
  if (winner !== 'left' && winner !== 'right') return { title: 'Empate', portrait: null, share: '' };
  const side = snap[winner];
  return {
    title: `${side.sequence} venceu`,
    portrait: portraitForSequence(side.sequence),
    share: `${formatVoteShare(side.share)} dos votos`,
  };
}

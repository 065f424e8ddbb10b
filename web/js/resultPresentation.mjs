// Texts of the end-of-round veil.
import { portraitForSequence } from './votePortrait.mjs';

export function formatVoteShare(share) {
  return `${(Number(share) * 100).toFixed(1).replace('.', ',')}%`;
}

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

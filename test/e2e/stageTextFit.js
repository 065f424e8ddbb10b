// Every text on the stage lies inside its box and stays readable. The body of a function evaluated in the
// stage page by the Chromium suite and by the shell's stage test; returns one line per offence.
// Each row: the text elements, the box each must lie in ('' for the element's own box), and the smallest
// font size in px that stays readable at 430 × 764 (0 where the text is decoration).
const ROWS = [
  ['.topbar .pill, #open-panel, #mode-note', '', 7],
  ['.topbar > *', '.topbar', 0],
  ['.brand', '.clock-row', 0],
  ['.timer-label, #clock', '.timer', 7],
  ['.total-cell span', '.total-cell', 7],
  ['.total-cell strong', '.total-cell', 14],
  ['#ahead-cell', '', 8],
  ['.arena-caption', '', 0],
  ['.board .num', '.board', 16],
  ['.board .crown, .board .pts-label', '.board', 6],
  ['.board .pts', '.board', 24],
  ['.board .meta > *', '.board .meta', 7],
  ['.board .meta', '.board', 0],
  ['.board .feed', '', 7],
  ['.machine-label', '.urna', 0],
  ['.lcd .digit-box', '', 20],
  ['.lcd .digits', '.lcd', 0],
  ['.lcd .digits > b, .lcd .digits > small', '.lcd .digits', 5],
  ['.lcd .digits > strong', '.lcd .digits', 7],
  ['.lcd .prompt', '.lcd', 5],
  ['.keys .key', '', 7],
  ['.test-button', '', 8],
  ['#hint, #config-notice', '#stage', 7],
  // the paid-vote callout is read from across the room, not smaller than the boards' own lines
  ['#vote-callout', '#stage', 12],
  ['.winner-veil > :not(img)', '.winner-veil', 11],
];
const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
const offences = [];
for (const [texts, boxSelector, readable] of ROWS) {
  for (const el of document.querySelectorAll(texts)) {
    if (!shown(el) || el.textContent.trim() === '') continue;
    const box = boxSelector ? el.parentElement.closest(boxSelector) : el;
    const name = `${texts.split(',')[0]} "${el.textContent.trim().slice(0, 40)}"`;
    if (!box) {
      offences.push(`${name}: no ${boxSelector} around it`);
      continue;
    }
    const size = parseFloat(getComputedStyle(el).fontSize);
    if (size < readable) offences.push(`${name}: ${size.toFixed(1)} px < ${readable} px`);
    // A line box is taller than its glyphs (the font's ascent and descent): allow that much above and
    // below, never a whole extra line; sideways nothing.
    const slack = Math.max(0.5, size * 0.25);
    const limit = box.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(el);
    for (const r of range.getClientRects()) {
      if (r.width === 0) continue;
      const out = Math.max(limit.left - r.left, r.right - limit.right);
      const outY = Math.max(limit.top - r.top, r.bottom - limit.bottom);
      if (out > 0.5 || outY > slack) {
        offences.push(`${name}: ${Math.max(out, 0).toFixed(1)} px sideways, ${Math.max(outY, 0).toFixed(1)} px ` +
          `up/down out of ${boxSelector || 'its own box'}`);
        break;
      }
    }
  }
}
return offences;

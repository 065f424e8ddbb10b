// A board is titled by the side's number alone; the label is never shown on the stage.
/** @param {{ sequence?: unknown } | null | undefined} side */
export function boardHeadline(side) {
  const sequence = side && side.sequence;
  return sequence === undefined || sequence === null ? '' : String(sequence);
}

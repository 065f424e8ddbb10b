// The home vote dialog: the web view's modal dialog where it exists, else its open flag.

/**
 * The page's <dialog>; in an engine without its methods, its open flag.
 * @param {HTMLDialogElement | null | undefined} dialog
 * @returns {asserts dialog is HTMLDialogElement}
 */
function assertDialog(dialog) {
  if (!dialog) throw new Error('dialog esperado; recebido vazio');
}

/** @param {HTMLDialogElement} dialog */
const isOpen = (dialog) => Boolean(dialog.open) || dialog.hasAttribute('open');

/** @param {HTMLDialogElement | null | undefined} dialog */
export function openVoteDialog(dialog) {
  assertDialog(dialog);
  if (isOpen(dialog)) return;
  if (typeof dialog.showModal === 'function') dialog.showModal();
  else dialog.setAttribute('open', '');
}

/** @param {HTMLDialogElement | null | undefined} dialog */
export function closeVoteDialog(dialog) {
  assertDialog(dialog);
  if (!isOpen(dialog)) return;
  if (typeof dialog.close === 'function') dialog.close();
  else dialog.removeAttribute('open');
}

/**
 * @param {{ dialog?: HTMLDialogElement | null, openButton?: HTMLElement | null,
 *   closeButton?: HTMLElement | null }} [parts]
 */
export function wireVoteModal({ dialog, openButton, closeButton } = {}) {
  assertDialog(dialog);
  openButton?.addEventListener('click', () => openVoteDialog(dialog));
  closeButton?.addEventListener('click', () => closeVoteDialog(dialog));
  // The sheet fills the dialog, so only a click on the backdrop lands on the dialog itself.
  dialog.addEventListener('click', (event) => {
    if (event.target === dialog) closeVoteDialog(dialog);
  });
}

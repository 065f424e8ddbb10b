// The vote page: the vote sheet on the whole document, and the installable web app.
import { mountVotoForm } from './votoForm.mjs';
import { registerPwa } from './pwa.mjs';

registerPwa();
mountVotoForm(document);

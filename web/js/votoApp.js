// The vote page: the vote sheet on the whole document, the event stream that brings its charge's news,
// and the installable web app.
import { mountVotoForm, noteCreditsEvent, noteEventsOpen } from './votoForm.mjs';
import { watchEvents } from './voteServer.mjs';
import { registerPwa } from './pwa.mjs';

registerPwa();
mountVotoForm(document);
watchEvents((message) => {
  try {
    noteCreditsEvent(document, JSON.parse(message.data));
  } catch (error) {
    // one bad message is dropped; the stream goes on
    console.error('evento do servidor de votos recusado', error);
  }
}, () => noteEventsOpen(document));

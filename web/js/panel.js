// Panel page start-up.
import { createPanelShell } from './panelShell.mjs';

createPanelShell();

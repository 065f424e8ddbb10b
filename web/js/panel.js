// Panel page start-up: one configuration store, the shared chrome, then the tabs once the configuration is in.
import { shellIpc } from './storage/shellIpc.mjs';
import { chooseConfigStorage } from './storage/chooseConfigStorage.mjs';
import { createAssetUrls } from './storage/assetUrls.mjs';
import { createConfigStore } from './configStore.mjs';
import { createAudioEngine } from './audioEngine.mjs';
import { createPanelShell } from './panelShell.mjs';
import { mountConexao } from './panelConexao.mjs';
import { mountGeral } from './panelGeral.mjs';
import { mountPresentes } from './panelPresentes.mjs';
import { mountCatalogo } from './panelCatalogo.mjs';
import { mountUrnas } from './panelUrnas.mjs';
import { mountAudio } from './panelAudio.mjs';
import { mountRegistro } from './panelRegistro.mjs';
import { mountPalco } from './panelPalco.mjs';

async function startPanel() {
  const ipc = shellIpc();
  const storage = chooseConfigStorage({ ipc });
  const store = createConfigStore({ storage });
  const shell = createPanelShell();
  const assets = createAssetUrls(ipc);
  const loaded = await store.load();

  const conexao = mountConexao({ store, shell, ipc });
  const live = conexao.live ?? null;
  mountGeral({ store, shell, liveState: () => (live ? live.status().state : 'disconnected') });
  const presentes = mountPresentes({ store, shell });
  mountCatalogo({ store, shell, live, onSelect: presentes.selectGift });
  mountUrnas({ store, shell, assets, ipc });
  mountAudio({ store, shell, assets, engine: createAudioEngine(), ipc });
  mountRegistro({ ipc, shell });
  mountPalco({ ipc });

  if (loaded.issues.length) {
    shell.showIssues(loaded.issues.map((issue) => ({ ...issue, error: Boolean(loaded.recovered) })));
  }
  const where = typeof storage.describe === 'function' ? storage.describe() : storage.describe;
  shell.setStatus(where || 'configuração local');
  store.subscribe((config) => shell.refresh(config));
  // Lets tests and tools know every tab is wired.
  document.documentElement.dataset.ready = 'true';
}

startPanel().catch((error) => {
  const status = document.getElementById('storage-status');
  if (status) status.textContent = `Falha ao iniciar o painel: ${error?.message ?? error}`;
  status?.classList.add('error');
});

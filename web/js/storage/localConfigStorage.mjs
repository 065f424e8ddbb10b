// The browser demonstration's storage port: the document under one localStorage key, never the desktop file.
import { STORAGE_KEYS } from '../configSchema.mjs';

// `area` may be the storage area itself or a record { area, key, target }; `target` is where the web view
// raises its `storage` event (the window by default).
export function createLocalConfigStorage(area, key = STORAGE_KEYS.demo, target = globalThis.window ?? globalThis) {
  if (area && typeof area === 'object' && typeof area.getItem !== 'function' && 'area' in area) {
    return createLocalConfigStorage(area.area, area.key ?? key, area.target ?? target);
  }
  if (!area || typeof area.getItem !== 'function' || typeof area.setItem !== 'function') {
    throw new Error('localStorage indisponível; abra a demonstração em um navegador com storage');
  }
  return {
    read: async () => area.getItem(key),
    write: async (text) => {
      area.setItem(key, text);
    },
    clear: async () => {
      area.removeItem(key);
    },
    // The web view raises `storage` only in the other pages of the origin, so there is no echo to filter;
    // a whole-storage clear carries no key and is ignored like any other key.
    watch: (callback) => {
      if (!target || typeof target.addEventListener !== 'function') return () => {};
      const onStorage = (event) => {
        if (!event || event.key !== key) return;
        if (event.storageArea && event.storageArea !== area) return; // the same key in sessionStorage
        callback(typeof event.newValue === 'string' ? event.newValue : null);
      };
      target.addEventListener('storage', onStorage);
      return () => target.removeEventListener('storage', onStorage);
    },
    describe: `localStorage[${JSON.stringify(key)}]`,
  };
}

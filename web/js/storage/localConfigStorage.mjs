// The browser demonstration's storage port: the document under one localStorage key, never the desktop file.
/** @import { ConfigStoragePort } from '../../../types/shell' */
import { STORAGE_KEYS } from '../configSchema.mjs';

/**
 * @typedef {object} StorageEventTarget
 * @property {(type: 'storage', listener: (event: StorageEvent) => void) => void} addEventListener
 * @property {(type: 'storage', listener: (event: StorageEvent) => void) => void} removeEventListener
 */
/**
 * @typedef {{ area?: Storage | StorageChoice | null, key?: string, target?: StorageEventTarget | null,
 *   getItem?: undefined }} StorageChoice
 */

// `area` may be the storage area itself or a record { area, key, target }; `target` is where the web view
// raises its `storage` event (the window by default).
/**
 * @param {Storage | StorageChoice | null | undefined} area
 * @param {string} [key]
 * @param {StorageEventTarget | null} [target] where the web view raises `storage`
 * @returns {ConfigStoragePort}
 */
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
      /** @param {StorageEvent} event */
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

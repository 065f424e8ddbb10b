// Imported images and sounds: the configuration keeps bare file names, and only `resolve` joins them to the
// app-data assets folder, whose path the shell tells once and this object remembers.
/** @import { ShellIpc } from '../../../types/shell' */

const NO_DESKTOP_IMPORT = 'importar arquivo exige o app desktop; a demonstração não guarda arquivos';
const NO_DESKTOP_REMOVE = 'remover arquivo exige o app desktop';

// A name that could step out of the assets folder is treated as a missing file.
/** @param {string} name */
export const isBareName = (name) => !name.includes('/') && !name.includes('\\') && name !== '.' && name !== '..';

/** @param {unknown} bytes a list of byte values, an ArrayBuffer or a view of one */
function toByteList(bytes) {
  if (Array.isArray(bytes)) return bytes;
  if (bytes instanceof ArrayBuffer) return Array.from(new Uint8Array(bytes));
  if (ArrayBuffer.isView(bytes)) return Array.from(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
  return [];
}

/**
 * Imported files for the pages: the URL of a stored name, and import and removal in the desktop program.
 * @typedef {object} AssetUrls
 * @property {boolean} available false in the browser demonstration, which keeps no files
 * @property {(name: unknown) => Promise<string | null>} resolve
 * @property {(name: string, bytes: unknown) => Promise<string>} import completes with the stored name
 * @property {(name: string) => Promise<void>} remove
 * @property {() => Promise<string>} [rootPath]
 * @property {string} describe
 */

/**
 * @param {ShellIpc | null} [ipc]
 * @returns {AssetUrls}
 */
export function createAssetUrls(ipc = null) {
  if (!ipc) {
    return {
      available: false,
      resolve: async () => null,
      import: async () => {
        throw new Error(NO_DESKTOP_IMPORT);
      },
      remove: async () => {
        throw new Error(NO_DESKTOP_REMOVE);
      },
      describe: 'demonstração sem pasta de arquivos',
    };
  }

  /** @type {Promise<string> | null} */
  let root = null; // the pending or settled answer of asset_root; forgotten on failure so a later call retries
  const rootPath = () => {
    if (!root) {
      root = Promise.resolve()
        .then(() => ipc.invoke('asset_root', {}))
        .then((path) => String(path));
      root.catch(() => {
        root = null;
      });
    }
    return root;
  };

  return {
    available: true,
    resolve: async (name) => {
      if (typeof name !== 'string' || name === '' || !isBareName(name)) return null;
      let folder;
      try {
        folder = await rootPath();
      } catch {
        return null; // callers fall back exactly as for a missing file
      }
      const path = folder.endsWith('/') ? folder + name : `${folder}/${name}`;
      return ipc.convertFileSrc(path);
    },
    import: async (name, bytes) => {
      const stored = await ipc.invoke('asset_store', { name, bytes: toByteList(bytes) });
      return typeof stored === 'string' ? stored : String(name).trim();
    },
    remove: async (name) => {
      await ipc.invoke('asset_remove', { name });
    },
    rootPath,
    describe: 'importados no app data',
  };
}

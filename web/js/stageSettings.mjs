// What every stage page takes from a loaded configuration besides the Round: the notice about its
// issues and the URLs of the box images.
/** @import { Config, LoadedConfig, Side } from '../../types/config' */
/** @import { AssetUrls } from './storage/assetUrls.mjs' */

/** @param {Partial<LoadedConfig> | null | undefined} result */
export function configNoticeText(result) {
  const first = result && result.issues && result.issues.length > 0 ? result.issues[0].message : '';
  if (result && result.recovered) return `Configuração ilegível: recuperada dos padrões. ${first}`;
  return first ? `Configuração ajustada: ${first}` : '';
}

// Each side's image as a URL, or null when it has none or it cannot be resolved.
/**
 * @param {Pick<AssetUrls, 'resolve'>} assetUrls
 * @param {Partial<Config['urns']> | null | undefined} urns
 * @returns {Promise<Record<Side, string | null>>}
 */
export async function resolveUrnaImages(assetUrls, urns) {
  /** @type {Record<Side, string | null>} */
  const images = { left: null, right: null };
  for (const side of /** @type {const} */ (['left', 'right'])) {
    const path = urns && urns[side] ? urns[side].imagePath : '';
    if (!path) continue;
    try {
      images[side] = (await assetUrls.resolve(path)) || null;
    } catch {
      images[side] = null;
    }
  }
  return images;
}

// Takes the boxes' images into `images`; true when one changed. Only a change needs a repaint: an
// unconditional one would also drop the arms' measured keys on every configuration announcement.
/**
 * @param {Record<Side, string | null>} images
 * @param {Pick<AssetUrls, 'resolve'>} assetUrls
 * @param {Partial<Config['urns']> | null | undefined} urns
 */
export async function updateUrnaImages(images, assetUrls, urns) {
  const next = await resolveUrnaImages(assetUrls, urns);
  const changed = next.left !== images.left || next.right !== images.right;
  Object.assign(images, next);
  return changed;
}

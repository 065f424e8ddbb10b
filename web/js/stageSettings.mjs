// What every stage page takes from a loaded configuration besides the Round: the notice about its
// issues and the URLs of the box images.

export function configNoticeText(result) {
  const first = result && result.issues && result.issues.length > 0 ? result.issues[0].message : '';
  if (result && result.recovered) return `Configuração ilegível: recuperada dos padrões. ${first}`;
  return first ? `Configuração ajustada: ${first}` : '';
}

// Each side's image as a URL, or null when it has none or it cannot be resolved.
export async function resolveUrnaImages(assetUrls, urns) {
  const images = { left: null, right: null };
  for (const side of ['left', 'right']) {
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
export async function updateUrnaImages(images, assetUrls, urns) {
  const next = await resolveUrnaImages(assetUrls, urns);
  const changed = next.left !== images.left || next.right !== images.right;
  Object.assign(images, next);
  return changed;
}

// The configuration document and the gift rules and catalogue gifts it holds, as the normaliser
// leaves them: every field present and valid.

/** A ballot box of the stage. */
export type Side = 'left' | 'right';
/** A destination of a paid vote on the web edition: a box or the null vote. */
export type PixSide = Side | 'nulo';

/** A replaced or refused value: the path of the field and what was expected and received. */
export interface Issue {
  field: string;
  message: string;
}

export type ComboMode = 'batch' | 'individual';
export type AnimationMode = 'completa' | 'rapida' | 'destaque' | 'sem-mao';
export type ConfirmEffect = 'brilho' | 'confete' | 'fogos';

export interface GiftRule {
  id: string;
  /** Gift-type id as digits, matched before the names. */
  giftId: string | null;
  /** Normalised names (no accents, lower case, single spaces). */
  names: readonly string[];
  urna: Side;
  pointsPerUnit: number;
  enabled: boolean;
  comboMode: ComboMode;
  animation: AnimationMode;
  effect: ConfirmEffect;
  /** 'default', 'silent' or the file name of an imported sound. */
  sound: string;
  soundVolume: number;
}

export interface CatalogGift {
  giftId: string;
  name: string;
  imageUrl: string | null;
  diamonds: number | null;
}

export interface UrnIdentity {
  label: string;
  /** '#rrggbb', lower case. */
  color: string;
  /** 1 to 4 digits. */
  sequence: string;
  /** File name of an imported image, or empty. */
  imagePath: string;
}

export interface RoundSettings {
  durationMs: number;
  autoStart: boolean;
  autoRestart: boolean;
  winnerExposureMs: number;
}

export type UpdateChannel = 'stable' | 'beta';

export interface Config {
  version: number;
  /** Account handle without "@", or empty for none. */
  account: string;
  round: RoundSettings;
  urns: { left: UrnIdentity; right: UrnIdentity };
  rules: GiftRule[];
  catalog: { collectedAt: number | null; gifts: CatalogGift[] };
  audio: { muted: boolean; volume: number; sounds: string[] };
  updates: { channel: UpdateChannel };
}

/** A normalised document with the values that had to be replaced. */
export interface NormalizedConfig {
  config: Config;
  issues: Issue[];
}

/** What loading stored text gives: `recovered` when the text was unreadable. */
export interface LoadedConfig extends NormalizedConfig {
  recovered: boolean;
}

// The page side of the native shell: the bridge global it injects and the wrapper pages use, and the
// configuration storage ports built on it (or on the browser's storage).

/** A broadcast as the bridge delivers it to a listener. */
export interface ShellEvent {
  payload: unknown;
}

/** The global the shell injects at document start; only `invoke` is certain. */
export interface ShellBridgeGlobal {
  invoke(command: string, args: object): unknown;
  emit?(event: string, payload: unknown): unknown;
  listen?(event: string, callback: (event: ShellEvent) => void): unknown;
  convertFileSrc?(path: string): string;
  version?(): unknown;
}

/** The page's way to the shell, made by `shellIpc`; null in a plain browser. */
export interface ShellIpc {
  /** Completes with the command's result; fails with an Error whose message is the shell's one text. */
  invoke(command: string, args?: object | null): Promise<unknown>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  listen(event: string, callback: (event: ShellEvent) => void): Promise<() => unknown>;
  convertFileSrc(path: string): string;
  version(): Promise<string>;
}

/** Where a window's configuration text is kept. */
export interface ConfigStoragePort {
  read(): Promise<string | null | undefined>;
  write(text: string): Promise<void>;
  clear?(): Promise<void>;
  /** Calls back with each text another window saved; returns the function that stops watching. */
  watch?(callback: (text: string | null) => void): () => void;
  describe?: string | (() => string);
}

declare global {
  interface Window {
    /** Injected by the shell at document start; absent in a plain browser. */
    __ZUNIVO_SHELL__?: ShellBridgeGlobal;
  }
  var __ZUNIVO_SHELL__: ShellBridgeGlobal | undefined;
}

// The only module of the client that touches the shell's command bridge, and
// the only place where a command name is written down.

/** A log record as the shell's "log_write" reads it (it skips `ts`). */
export interface LogRecordPayload {
  readonly level: "debug" | "info" | "warn" | "error";
  readonly message: string;
  readonly fields: Readonly<Record<string, unknown>>;
  readonly requestId: string | null;
  readonly sink: string;
  readonly ts: string;
}

/** The argument object of each command; `undefined` for commands that take none. */
export interface CommandArgs {
  app_info: undefined;
  log_write: { readonly record: LogRecordPayload };
  list_printers: undefined;
  print_raw: { readonly data: readonly number[]; readonly printerName?: string };
  open_cash_drawer: { readonly printerName?: string };
  check_update: undefined;
  install_update: undefined;
  open_customer_display: undefined;
  read_settings: undefined;
  write_settings: { readonly webAppUrl: string };
  read_auth_session: undefined;
  write_auth_session: { readonly sessionJson: string };
  clear_auth_session: undefined;
}

export type CommandName = keyof CommandArgs;

/** What each command answers; `unknown` results are checked by the ports before use. */
export interface CommandResults {
  app_info: unknown;
  log_write: null;
  list_printers: unknown;
  print_raw: unknown;
  open_cash_drawer: unknown;
  check_update: unknown;
  install_update: unknown;
  open_customer_display: unknown;
  read_settings: string | null;
  write_settings: string;
  read_auth_session: string | null;
  write_auth_session: null;
  clear_auth_session: null;
}

type CallArgs<C extends CommandName> = CommandArgs[C] extends undefined ? [] : [args: CommandArgs[C]];

type BridgeInvoke = (command: string, args: Record<string, unknown>, options?: unknown) => Promise<unknown>;

function bridgeInvoke(command: CommandName, args: Record<string, unknown>): Promise<unknown> {
  const bridge = (globalThis as { __NATIVE_BRIDGE__?: NativeBridgeInternals }).__NATIVE_BRIDGE__;
  // The adapter is only loaded once the bridge was seen, so this holds.
  return (bridge?.invoke as BridgeInvoke)(command, args);
}

/**
 * Runs one workstation command. Resolves with the command's JSON result and
 * rejects with the shell's rejection text, which is a bare string, not an
 * error object.
 */
export function call<C extends CommandName>(command: C, ...args: CallArgs<C>): Promise<CommandResults[C]> {
  const [argObject] = args as [Record<string, unknown>?];
  return bridgeInvoke(command, argObject === undefined ? {} : { ...argObject }) as Promise<CommandResults[C]>;
}

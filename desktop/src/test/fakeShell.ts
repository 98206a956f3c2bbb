// A stand-in for the shell's command bridge, for tests of the native adapter:
// it keeps the saved address and the session text as the real commands do.

export interface FakeShell {
  /** Every command in order, with its arguments as the bridge would send them (JSON). */
  readonly calls: { command: string; args: Record<string, unknown> }[];
  settings: string | null;
  session: string | null;
  /** Per-command answer replacing the fake shell's own. */
  readonly answers: Map<string, () => unknown>;
}

export function installFakeShell(): FakeShell {
  const shell: FakeShell = { calls: [], settings: null, session: null, answers: new Map() };
  const invoke = async (command: string, args: Record<string, unknown>) => {
    shell.calls.push({ command, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
    const answer = shell.answers.get(command);
    if (answer !== undefined) return answer();
    switch (command) {
      case "read_settings":
        return shell.settings;
      case "write_settings":
        shell.settings = String(args.webAppUrl);
        return shell.settings;
      case "read_auth_session":
        return shell.session;
      case "write_auth_session":
        shell.session = String(args.sessionJson);
        return null;
      case "clear_auth_session":
        shell.session = null;
        return null;
      default:
        return null;
    }
  };
  (globalThis as { __NATIVE_BRIDGE__?: unknown }).__NATIVE_BRIDGE__ = { invoke };
  return shell;
}

export function removeFakeShell(): void {
  delete (globalThis as { __NATIVE_BRIDGE__?: unknown }).__NATIVE_BRIDGE__;
}

// An optional window manager (openbox) on the private display, for tests that
// need stacking, activation or minimising to behave as on a desktop.
import { requireTool, spawnChecked, exitTracker, tail, waitFor, stopPid, run, WAIT_MS } from './proc.mjs';

/**
 * @typedef {object} WindowManager
 * @property {number} pid
 * @property {() => Promise<void>} stop
 */

/**
 * Starts openbox on the display and waits until it has taken over the root
 * window (it announces itself through _NET_SUPPORTING_WM_CHECK).
 * @param {{env: NodeJS.ProcessEnv, timeoutMs?: number}} opts  env must carry DISPLAY
 * @returns {Promise<WindowManager>}
 */
export async function startWindowManager({ env, timeoutMs = WAIT_MS }) {
  const openbox = await requireTool('openbox', 'openbox');
  const xprop = await requireTool('xprop', 'x11-utils');
  const child = await spawnChecked(openbox, ['--sm-disable'], { stdio: ['ignore', 'pipe', 'pipe'], env });
  const output = tail(child.stderr);
  tail(child.stdout);
  const exit = exitTracker(child);
  const pid = /** @type {number} */ (child.pid);
  try {
    await waitFor(
      async () => /window id/.test((await run(xprop, ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).stdout),
      {
        timeoutMs,
        what: `openbox to manage display ${env.DISPLAY}`,
        abortIf: () => {
          const status = exit.exited();
          return status ? `openbox exited (code ${status.code}, signal ${status.signal})` : undefined;
        },
        detail: () => `--- openbox stderr ---\n${output()}`,
      },
    );
  } catch (err) {
    await stopPid(pid, { name: 'openbox' });
    throw err;
  }
  return {
    pid,
    async stop() {
      if (exit.exited()) return;
      await stopPid(pid, { name: 'openbox' });
      await exit.waitExit(WAIT_MS, 'openbox to be reaped');
    },
  };
}

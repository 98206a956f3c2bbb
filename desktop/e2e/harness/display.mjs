// A private X server (Xvfb) on a display number it picks itself.
import { requireTool, spawnChecked, exitTracker, tail, withTimeout, stopPid, WAIT_MS } from './proc.mjs';

/**
 * @typedef {object} Display
 * @property {string} display  e.g. ":3"
 * @property {number} pid
 * @property {() => Promise<void>} stop
 */

/**
 * Starts Xvfb on a free display, 1920×1080×24, no TCP listener. Throws when
 * Xvfb is missing or does not report its display in time.
 * @param {{timeoutMs?: number, screen?: string}} [opts]
 * @returns {Promise<Display>}
 */
export async function startDisplay({ timeoutMs = WAIT_MS, screen = '1920x1080x24' } = {}) {
  const xvfb = await requireTool('Xvfb', 'xvfb');
  // fd 3 of the child is a pipe; Xvfb writes the display number there once it
  // accepts connections.
  const child = await spawnChecked(
    xvfb,
    ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const stderr = tail(child.stderr);
  const exit = exitTracker(child);
  const pid = /** @type {number} */ (child.pid);

  const fd3 = /** @type {import('node:stream').Readable} */ (child.stdio[3]);
  fd3.setEncoding('utf8');
  let number;
  try {
    number = await withTimeout(
      new Promise((resolve, reject) => {
        let text = '';
        fd3.on('data', (chunk) => {
          text += chunk;
          const match = /^(\d+)\n/.exec(text);
          if (match) resolve(match[1]);
        });
        child.once('exit', (code, signal) =>
          reject(new Error(`Xvfb exited (code ${code}, signal ${signal}) before reporting a display\n${stderr()}`)),
        );
      }),
      timeoutMs,
      'Xvfb to report its display number',
    );
  } catch (err) {
    await stopPid(pid, { name: 'Xvfb' });
    throw err;
  }
  fd3.destroy();

  return {
    display: `:${number}`,
    pid,
    async stop() {
      if (exit.exited()) return;
      await stopPid(pid, { name: 'Xvfb' });
      await exit.waitExit(WAIT_MS, 'Xvfb to be reaped');
    },
  };
}

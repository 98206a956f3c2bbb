// A private D-Bus session bus, the same daemon dbus-run-session starts.
import { requireTool, spawnChecked, exitTracker, tail, withTimeout, stopPid, WAIT_MS } from './proc.mjs';

/**
 * @typedef {object} Bus
 * @property {string} address  value for DBUS_SESSION_BUS_ADDRESS
 * @property {number} pid
 * @property {() => Promise<void>} stop
 */

/**
 * Starts `dbus-daemon --session` in the foreground and reads its address.
 * @param {{env?: NodeJS.ProcessEnv, timeoutMs?: number}} [opts]
 *   env: environment for the daemon (and for the services it activates);
 *   pass the private home's environment so nothing touches the real one.
 * @returns {Promise<Bus>}
 */
export async function startBus({ env = process.env, timeoutMs = WAIT_MS } = {}) {
  const daemon = await requireTool('dbus-daemon', 'dbus-daemon');
  const child = await spawnChecked(
    daemon,
    ['--session', '--nofork', '--print-address=1', '--nopidfile'],
    { stdio: ['ignore', 'pipe', 'pipe'], env },
  );
  const stderr = tail(child.stderr);
  const exit = exitTracker(child);
  const pid = /** @type {number} */ (child.pid);
  const stdout = /** @type {import('node:stream').Readable} */ (child.stdout);
  stdout.setEncoding('utf8');

  let address;
  try {
    address = await withTimeout(
      new Promise((resolve, reject) => {
        let text = '';
        stdout.on('data', (chunk) => {
          text += chunk;
          const newline = text.indexOf('\n');
          if (newline >= 0) resolve(text.slice(0, newline).trim());
        });
        child.once('exit', (code, signal) =>
          reject(new Error(`dbus-daemon exited (code ${code}, signal ${signal}) before printing its address\n${stderr()}`)),
        );
      }),
      timeoutMs,
      'dbus-daemon to print its address',
    );
  } catch (err) {
    await stopPid(pid, { name: 'dbus-daemon' });
    throw err;
  }
  // Keep draining stdout so the daemon never blocks on a full pipe.
  stdout.resume();

  return {
    address,
    pid,
    async stop() {
      if (exit.exited()) return;
      await stopPid(pid, { name: 'dbus-daemon' });
      await exit.waitExit(WAIT_MS, 'dbus-daemon to be reaped');
    },
  };
}

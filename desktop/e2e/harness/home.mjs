// A throw-away home directory with its own XDG directories, and the
// environment every process of a test runs with.
import { mkdtemp, mkdir, rm, chmod, readFile } from 'node:fs/promises';
import { sleep, trackDir, untrackDir } from './proc.mjs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

/**
 * @typedef {object} PrivateHome
 * @property {string} root        temp directory holding everything below (and logs)
 * @property {string} home        HOME
 * @property {string} configHome  XDG_CONFIG_HOME
 * @property {string} dataHome    XDG_DATA_HOME
 * @property {string} cacheHome   XDG_CACHE_HOME
 * @property {string} runtimeDir  XDG_RUNTIME_DIR (mode 0700)
 * @property {Record<string, string>} env  the five variables above
 * @property {() => Promise<void>} remove  deletes the whole tree
 */

/**
 * Creates the private home. The directory is short (under the system temp
 * directory) so that socket paths inside XDG_RUNTIME_DIR stay short.
 * @returns {Promise<PrivateHome>}
 */
export async function privateHome() {
  const root = await mkdtemp(join(tmpdir(), 'zq-e2e-'));
  trackDir(root);
  const home = join(root, 'home');
  const configHome = join(home, '.config');
  const dataHome = join(home, '.local', 'share');
  const cacheHome = join(home, '.cache');
  const runtimeDir = join(root, 'run');
  for (const dir of [home, configHome, dataHome, cacheHome]) {
    await mkdir(dir, { recursive: true });
  }
  await mkdir(runtimeDir, { mode: 0o700 });
  await chmod(runtimeDir, 0o700); // mkdir's mode is masked by the umask
  return {
    root,
    home,
    configHome,
    dataHome,
    cacheHome,
    runtimeDir,
    env: {
      HOME: home,
      XDG_CONFIG_HOME: configHome,
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: cacheHome,
      XDG_RUNTIME_DIR: runtimeDir,
    },
    async remove() {
      await waitForNoMounts(root);
      await rm(root, { recursive: true, force: true, maxRetries: 3 });
      untrackDir(root);
    },
  };
}

/**
 * The document portal mounts a FUSE file system in XDG_RUNTIME_DIR and
 * unmounts it when it exits with the bus. Deleting the tree while it is still
 * mounted would walk into it, so wait (bounded) until nothing is mounted below
 * `root`.
 * @param {string} root
 */
async function waitForNoMounts(root) {
  const mounted = async () =>
    (await readFile('/proc/self/mounts', 'utf8'))
      .split('\n')
      .map((line) => line.split(' ')[1]?.replace(/\\040/g, ' '))
      .filter((point) => point && (point === root || point.startsWith(`${root}/`)));
  const deadline = Date.now() + 5000;
  let points = await mounted();
  while (points.length > 0 && Date.now() < deadline) {
    await sleep(50);
    points = await mounted();
  }
  if (points.length > 0) {
    throw new Error(`file systems are still mounted in the private home after 5000 ms: ${points.join(', ')}`);
  }
}

/** Variables from the test runner's environment that must not leak into the
 * programs under test: another display server, another bus, a WebDriver
 * inspector address. */
const DROPPED = [
  'WAYLAND_DISPLAY',
  'WAYLAND_SOCKET',
  'DISPLAY',
  'DBUS_SESSION_BUS_ADDRESS',
  'WEBKIT_INSPECTOR_SERVER',
  'WEBKIT_INSPECTOR_HTTP_SERVER',
  'XAUTHORITY',
  'XDG_SESSION_TYPE',
  'XDG_CURRENT_DESKTOP',
];

/**
 * The environment for a program under test: the runner's own environment
 * without the variables above, then the private display, bus and home, then
 * `extra` (a value of undefined removes a variable). Without `bus` the
 * variable is left unset (used for the bus daemon itself).
 *
 * GTK's accessibility bridge and dconf are switched off, which spares the
 * private bus two of the services it would otherwise start; the services
 * that are still started there (portals, WebKit's accessibility bus) end with
 * the bus.
 *
 * The X server here has no GPU, so WebKit's accelerated compositing would
 * draw every frame through Mesa's software rasteriser. That costs enough CPU
 * on a small machine to hold keys back by tens of milliseconds while a text
 * field repaints (a scanner burst into a field then arrives at hand speed),
 * so pages are drawn without compositing layers, as on a till without GL.
 * @param {{display: string, bus?: string, home: {env: Record<string, string>}, extra?: Record<string, string | undefined>}} opts
 * @returns {NodeJS.ProcessEnv}
 */
export function testEnv({ display, bus, home, extra = {} }) {
  /** @type {NodeJS.ProcessEnv} */
  const env = { ...process.env };
  for (const name of DROPPED) delete env[name];
  Object.assign(env, home.env, {
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    GSETTINGS_BACKEND: 'memory',
    // GStreamer's plugin registry is a pure cache: keep one outside the
    // private home instead of rebuilding it (about half a second) per test.
    GST_REGISTRY: process.env.GST_REGISTRY || join(tmpdir(), `zq-e2e-cache-${process.getuid?.() ?? 0}`, 'gstreamer-registry.bin'),
  });
  if (bus) env.DBUS_SESSION_BUS_ADDRESS = bus;
  for (const [name, value] of Object.entries(extra)) {
    if (value === undefined) delete env[name];
    else env[name] = value;
  }
  return env;
}

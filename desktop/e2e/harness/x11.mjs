// X11 helpers over xdotool, xprop, xwininfo and ImageMagick's import, bound
// to one display.
import { isAlive, requireTool, run, waitFor, WAIT_MS } from './proc.mjs';

/**
 * @typedef {object} Geometry
 * @property {number} x       absolute position of the window's content
 * @property {number} y
 * @property {number} width   inner (content) size
 * @property {number} height
 * @property {boolean} viewable  mapped and all its ancestors mapped
 */

/**
 * @typedef {object} X11
 * @property {string} display
 * @property {(query: {pid?: number, name?: string | RegExp, onlyVisible?: boolean}) => Promise<number[]>} findWindows
 * @property {(query: {pid?: number, name?: string | RegExp, onlyVisible?: boolean}, timeoutMs?: number) => Promise<number[]>} waitForWindows
 * @property {(id: number) => Promise<Geometry>} windowGeometry
 * @property {(id: number) => Promise<{width: number, height: number} | null>} minSize
 * @property {(id: number) => Promise<string | null>} windowTitle
 * @property {(id: number) => Promise<void>} activate
 * @property {() => Promise<number | null>} focusedWindow
 * @property {(id: number) => Promise<void>} minimize  asks the window manager to iconify the window
 * @property {(id: number) => Promise<boolean>} isMinimized  WM_STATE is Iconic
 * @property {() => Promise<number | null>} activeWindow  _NET_ACTIVE_WINDOW (needs a window manager)
 * @property {(id: number, text: string, opts?: {delayMs?: number}) => Promise<void>} typeKeys
 *   types `text` into the window, keys about `delayMs` apart ("\n" presses Return)
 * @property {(id: number, keysym: string) => Promise<void>} key
 * @property {(path: string, opts?: {window?: number}) => Promise<string>} screenshot
 * @property {(area: {x: number, y: number, width: number, height: number}) => Promise<string>} areaPixels
 *   the screen area's pixels as ImageMagick's text listing, to compare two reads
 * @property {(x: number, y: number, opts?: {button?: number, repeat?: number}) => Promise<void>} pointer
 *   moves the pointer to the screen position and presses `button` (1 left, 4/5 wheel up/down,
 *   6/7 wheel left/right) `repeat` times
 */

/**
 * Tools for one display. Every call checks that its program is installed and
 * fails with the Debian package to install when it is not.
 * @param {string} display  e.g. ":3"
 * @returns {X11}
 */
export function x11(display) {
  /** @type {NodeJS.ProcessEnv} */
  const env = { ...process.env, DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  delete env.XAUTHORITY;

  /** @param {string[]} args @param {number[]} [allowExitCodes] */
  const xdotool = async (args, allowExitCodes) =>
    run(await requireTool('xdotool', 'xdotool'), args, { env, allowExitCodes });
  /** @param {string[]} args */
  const xprop = async (args) => run(await requireTool('xprop', 'x11-utils'), args, { env });
  /** @param {string[]} args */
  const xwininfo = async (args) => run(await requireTool('xwininfo', 'x11-utils'), args, { env });

  /** @type {X11['findWindows']} */
  const findWindows = async ({ pid, name, onlyVisible = true }) => {
    if (pid === undefined && name === undefined) throw new Error('findWindows needs a pid or a name');
    const args = ['search', '--all'];
    if (onlyVisible) args.push('--onlyvisible');
    if (pid !== undefined) args.push('--pid', String(pid));
    if (name !== undefined) {
      args.push('--name', typeof name === 'string' ? `^${escapeRegExp(name)}$` : name.source);
    }
    // xdotool search exits with 1 when nothing matches.
    const { stdout } = await xdotool(args, [0, 1]);
    return stdout.split('\n').filter(Boolean).map(Number);
  };

  /** @param {number} id */
  const activate = async (id) => {
    // Without a window manager there is no _NET_ACTIVE_WINDOW to ask for:
    // raise the window and give it the input focus directly.
    const { code } = await xprop(['-root', '_NET_SUPPORTING_WM_CHECK']).then(
      (r) => ({ code: /window id/.test(r.stdout) ? 0 : 1 }),
      () => ({ code: 1 }),
    );
    if (code === 0) await xdotool(['windowactivate', '--sync', String(id)]);
    else await xdotool(['windowraise', String(id), 'windowfocus', '--sync', String(id)]);
  };

  return {
    display,
    findWindows,

    async waitForWindows(query, timeoutMs = WAIT_MS) {
      // A process that has ended opens no more windows: the wait ends at once.
      /** @type {string | undefined} */
      let ended;
      return waitFor(async () => {
        const ids = await findWindows(query);
        if (ids.length > 0) return ids;
        if (query.pid !== undefined && !(await isAlive(query.pid))) ended = `process ${query.pid} is no longer running`;
        return undefined;
      }, { timeoutMs, what: `a window matching ${describe(query)} on ${display}`, abortIf: () => ended });
    },

    async windowGeometry(id) {
      const { stdout } = await xwininfo(['-id', String(id)]);
      const field = (/** @type {string} */ label) => {
        const match = new RegExp(`^\\s*${label}:\\s*(-?\\d+)`, 'm').exec(stdout);
        if (!match) throw new Error(`xwininfo -id ${id} printed no "${label}":\n${stdout}`);
        return Number(match[1]);
      };
      let geometry = {
        x: field('Absolute upper-left X'),
        y: field('Absolute upper-left Y'),
        width: field('Width'),
        height: field('Height'),
        viewable: /Map State:\s*IsViewable/.test(stdout),
      };
      // A window that draws its own frame (client-side decorations) reports
      // the frame's invisible margins in _GTK_FRAME_EXTENTS: left, right, top, bottom.
      const { stdout: extents } = await xprop(['-id', String(id), '_GTK_FRAME_EXTENTS']);
      const numbers = /=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/.exec(extents);
      if (numbers) {
        const [left, right, top, bottom] = numbers.slice(1).map(Number);
        geometry = {
          ...geometry,
          x: geometry.x + left,
          y: geometry.y + top,
          width: geometry.width - left - right,
          height: geometry.height - top - bottom,
        };
      }
      return geometry;
    },

    async minSize(id) {
      const { stdout } = await xprop(['-id', String(id), 'WM_NORMAL_HINTS']);
      const match = /minimum size:\s*(\d+) by (\d+)/.exec(stdout);
      return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
    },

    async windowTitle(id) {
      const { stdout, code } = await xdotool(['getwindowname', String(id)], [0, 1]);
      return code === 0 ? stdout.replace(/\n$/, '') : null;
    },

    activate,

    async focusedWindow() {
      // Without -f xdotool walks up from the focused window to its top-level
      // client window (a toolkit may focus a child of it).
      const { stdout, code } = await xdotool(['getwindowfocus'], [0, 1]);
      const id = Number(stdout.trim());
      // 0 and 1 are X's None and PointerRoot: no window has the focus.
      return code === 0 && id > 1 ? id : null;
    },

    async minimize(id) {
      await xdotool(['windowminimize', '--sync', String(id)]);
    },

    async isMinimized(id) {
      const { stdout } = await xprop(['-id', String(id), 'WM_STATE']);
      return /window state:\s*Iconic/.test(stdout);
    },

    async activeWindow() {
      const { stdout } = await xprop(['-root', '_NET_ACTIVE_WINDOW']);
      const match = /window id # (0x[0-9a-f]+)/i.exec(stdout);
      const id = match ? Number(match[1]) : 0;
      return id > 0 ? id : null;
    },

    async typeKeys(id, text, { delayMs = 12 } = {}) {
      await activate(id);
      // One `xdotool key` run, through XTEST into the focused window
      // (xdotool's --window would send synthetic events, which toolkits may
      // ignore). Each character goes as its Unicode keysym, a line feed as
      // Return and a tab as Tab, so a scanner-like burst ends in Return with
      // no pause. `key --delay N` waits N/2 after each press and each release,
      // so keys are about N apart (`type --delay N` would give only N/2, and
      // it cannot press Return).
      // A character outside the display's keymap (an Arabic letter) is typed
      // through a spare keycode that xdotool maps for it and maps back at once;
      // a starved program may read the keymap only after that and lose the
      // key, so the suite types only characters of the keymap.
      const keysyms = [...text].map((ch) => {
        if (ch === '\n') return 'Return';
        if (ch === '\t') return 'Tab';
        return `U${/** @type {number} */ (ch.codePointAt(0)).toString(16).toUpperCase().padStart(4, '0')}`;
      });
      if (keysyms.length === 0) return;
      await xdotool(['key', '--delay', String(Math.round(delayMs)), ...keysyms]);
    },

    async key(id, keysym) {
      await activate(id);
      await xdotool(['key', '--', keysym]);
    },

    async pointer(x, y, { button = 1, repeat = 1 } = {}) {
      // Real pointer events through XTEST, as a mouse or a touch screen gives
      // them, in order. (No --sync: it waits for a move, and the pointer may
      // already be there.)
      await xdotool(['mousemove', String(Math.round(x)), String(Math.round(y)),
        'click', '--repeat', String(repeat), '--delay', '40', String(button)]);
    },

    async screenshot(path, { window } = {}) {
      const importTool = await requireTool('import', 'imagemagick');
      await run(importTool, ['-window', window === undefined ? 'root' : String(window), path], { env });
      return path;
    },

    async areaPixels({ x, y, width, height }) {
      const importTool = await requireTool('import', 'imagemagick');
      const area = `${Math.round(width)}x${Math.round(height)}+${Math.round(x)}+${Math.round(y)}`;
      const { stdout } = await run(importTool, ['-window', 'root', '-crop', area, '-depth', '8', 'txt:-'], { env });
      return stdout;
    },
  };
}

/**
 * The colour of one pixel of an image file, through ImageMagick's convert
 * (called by its full path: another `convert` may come first on PATH).
 * @param {string} path
 * @param {number} x
 * @param {number} y
 * @returns {Promise<[number, number, number]>} red, green, blue (0–255)
 */
export async function pixelAt(path, x, y) {
  const convert = await requireTool('/usr/bin/convert', 'imagemagick');
  const { stdout } = await run(convert, [path, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-']);
  const match = /#([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})([0-9A-Fa-f]{2})/.exec(stdout);
  if (!match) throw new Error(`convert printed no colour for ${path} at ${x},${y}:\n${stdout}`);
  return [parseInt(match[1], 16), parseInt(match[2], 16), parseInt(match[3], 16)];
}

/** @param {string} text */
function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** @param {{pid?: number, name?: string | RegExp}} query */
function describe({ pid, name }) {
  return [pid !== undefined && `pid ${pid}`, name !== undefined && `name ${name}`].filter(Boolean).join(' and ');
}

// Entry point of the end-to-end harness.
export { startDisplay } from './display.mjs';
export { startBus } from './bus.mjs';
export { privateHome, testEnv } from './home.mjs';
export { launchShell, defaultShellPath, requireExecutable, MINIBROWSER, REPO_ROOT } from './shell.mjs';
export { startDriver } from './driver.mjs';
export { x11, pixelAt } from './x11.mjs';
export { startWindowManager } from './wm.mjs';
export { withWorkstation, windowTitled } from './workstation.mjs';
export { withTimeout, waitFor, isAlive, stopPid, processesWithEnv, processTree, descendantsRunning, sleep, WAIT_MS } from './proc.mjs';
export { inPage, waitForPage, waitForBridge, waitForScript, signInCashier, signInOwner, element, button, retype, ADAPTER, OPEN_DB, DB_RECORDS, DB_COUNT } from './page.mjs';
export { startPrivateCups } from './cups.mjs';
export { teardown } from './teardown.mjs';

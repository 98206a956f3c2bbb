// A test's own clean-up steps, run however the test ends. node:test runs a
// test's `t.after` hooks in the order they were added and skips the rest
// once one throws, so a browser closed in a later hook would outlive a failed
// earlier one (and keep the test file from ever exiting). Steps added here
// run last-added first, as resources are taken down in the reverse of the
// order they were set up, and every step runs whatever the others did.

/** @type {WeakMap<object, (() => unknown)[]>} */
const steps = new WeakMap();

/**
 * Adds a clean-up step to the test. The steps run in one `t.after` hook,
 * last-added first; a step that throws does not keep the others from
 * running, and the hook fails with its error (or all of them) at the end.
 * @param {import('node:test').TestContext} t
 * @param {() => unknown} step
 */
export function teardown(t, step) {
  let list = steps.get(t);
  if (!list) {
    const own = /** @type {(() => unknown)[]} */ ([]);
    list = own;
    steps.set(t, own);
    t.after(() => runSteps(own.splice(0).reverse()));
  }
  list.push(step);
}

/**
 * Runs each step in turn, every one of them whatever the ones before did;
 * throws the one error, or all of them, once all have run.
 * @param {(() => unknown)[]} list
 */
export async function runSteps(list) {
  /** @type {unknown[]} */
  const errors = [];
  for (const step of list) {
    try {
      await step();
    } catch (err) {
      errors.push(err);
    }
  }
  if (errors.length === 1) throw errors[0];
  if (errors.length > 1) throw new AggregateError(errors, `${errors.length} clean-up steps failed: ${errors.map((e) => /** @type {Error} */ (e)?.message ?? e).join('; ')}`);
}

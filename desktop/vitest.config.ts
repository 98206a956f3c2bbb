import { defineConfig, mergeConfig } from "vitest/config";

import viteConfig from "./vite.config.ts";

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      include: ["src/**/*.test.{ts,tsx}"],
      environment: "happy-dom",
      // A loaded two-core machine renders the large lists of some tests many
      // times slower than a desk does; a test waiting for what never comes
      // still fails, only later.
      testTimeout: 20_000,
      setupFiles: ["src/test/setup.ts"],
    },
  }),
);

import { defineConfig } from "vite";

const NATIVE_ADAPTER = /[\\/]src[\\/]platform[\\/]native[\\/]index\.ts$/;

// Three scripts, one stylesheet and the page. The native adapter stays out of
// the entry so that a page outside the shell never loads it; Zod sits in a
// chunk of its own because both the entry and the adapter use it.
export default defineConfig({
  base: "/",
  publicDir: false,
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    sourcemap: true,
    rolldownOptions: {
      // TanStack Query marks its modules "use client" for server rendering,
      // which a client-only bundle has no use for.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        // The dynamically imported adapter would otherwise be named after its
        // file ("index") and clash with the entry's name.
        chunkFileNames: (chunk) =>
          chunk.facadeModuleId !== null && NATIVE_ADAPTER.test(chunk.facadeModuleId)
            ? "assets/native-[hash].js"
            : "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        codeSplitting: {
          groups: [
            { name: "schemas", test: /[\\/]node_modules[\\/]zod[\\/]/, priority: 1 },
          ],
        },
      },
    },
  },
});

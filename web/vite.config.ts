import vue from "@vitejs/plugin-vue";
import UnoCSS from "unocss/vite";
import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "/",
  plugins: [vue(), UnoCSS()],
  resolve: {
    alias: [
      { find: "@", replacement: new URL("./src", import.meta.url).pathname },
      // Texts go through the page's own message compiler (src/i18n/compiler.ts).
      { find: /^vue-i18n$/, replacement: "vue-i18n/dist/vue-i18n.runtime.mjs" },
    ],
  },
  define: {
    __VUE_I18N_FULL_INSTALL__: "false",
    __VUE_I18N_LEGACY_API__: "false",
    __INTLIFY_PROD_DEVTOOLS__: "false",
    __INTLIFY_DROP_MESSAGE_COMPILER__: "true",
  },
  server: {
    host: "127.0.0.1",
    port: 1421,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // A small entry, the application and each dialog and the waveform library in chunks of
    // their own; one stylesheet, loaded with the document.
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts"],
    // Whole-page tests mount the application; a loaded or small machine needs the margin.
    testTimeout: 30000,
  },
});

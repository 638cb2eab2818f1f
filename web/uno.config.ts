import { defineConfig, presetIcons, presetWind3 } from "unocss";

// Utility classes with the dark variant under the document's "dark" class, and Lucide line
// icons inlined into the stylesheet at build time.
export default defineConfig({
  presets: [
    presetWind3({ dark: "class" }),
    presetIcons({
      collections: {
        lucide: () => import("@iconify-json/lucide/icons.json").then((m) => m.default),
      },
      extraProperties: { display: "inline-block", "vertical-align": "middle" },
    }),
  ],
});

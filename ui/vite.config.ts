import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The font files keep short names of their own (family and weight) before the content hash.
const FONT_NAMES: Record<string, string> = {
  "IBM Plex Sans Var-Roman": "IBMPlexSans-var",
  "IBMPlexSerif-Regular": "IBMPlexSerif-400",
  "IBMPlexSerif-SemiBold": "IBMPlexSerif-600",
  "IBMPlexMono-Regular": "IBMPlexMono-400",
  "IBMPlexMono-Medium": "IBMPlexMono-500",
  "IBMPlexMono-SemiBold": "IBMPlexMono-600",
};

// The program embeds the build output; CMake names the folder through BRISEL_UI_OUT so that
// several build trees can build the page side by side.
// The maker's download page, which "How to update" opens: a setting of the build, given by CMake.
const DOWNLOAD_PAGE = process.env.BRISEL_DOWNLOAD_PAGE ?? "https://downloads.tolvanhaus.com/brisel/latest/";

export default defineConfig({
  plugins: [react()],
  define: { __BRISEL_DOWNLOAD_PAGE__: JSON.stringify(DOWNLOAD_PAGE) },
  base: "/",
  build: {
    outDir: process.env.BRISEL_UI_OUT ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        assetFileNames: (asset) => {
          const file = asset.names?.[0] ?? "";
          const stem = file.replace(/\.[^.]*$/, "");
          return FONT_NAMES[stem] ? `assets/${FONT_NAMES[stem]}-[hash][extname]` : "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    include: ["src/**/*.test.{ts,tsx}"],
    environment: "node",
  },
  server: {
    port: 5174,
    strictPort: true,
  },
});

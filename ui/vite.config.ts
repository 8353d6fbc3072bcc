import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The program embeds the build output; CMake names the folder through BRISEL_UI_OUT so that
// several build trees can build the page side by side.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: process.env.BRISEL_UI_OUT ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
  },
  server: {
    port: 5174,
    strictPort: true,
  },
});

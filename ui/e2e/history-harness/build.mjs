import { build } from "vite";
import react from "@vitejs/plugin-react";
await build({ root: process.argv[2], configFile: false, logLevel: "error", plugins: [react()], base: "/", build: { outDir: process.argv[3], emptyOutDir: true } });

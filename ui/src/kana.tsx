// The kana background: falling half-width katakana drawn very faintly behind the welcome screen
// and the workspace. It ticks at most 24 times a second, not at all while the window is hidden or
// unfocused, and stands still when the system asks for reduced motion.
//
// It also holds still for a moment after the user scrolls, types or clicks: every tick changes a
// canvas that lies under the whole window, which WebKitGTK without a GPU answers by repainting the
// whole window, so a decoration would cost the user the frames of the list being scrolled.
import { useEffect, useRef } from "react";
import "./kanaFont.css";

export const KANA_GLYPHS = Array.from({ length: 0xff9d - 0xff71 + 1 }, (_, i) => String.fromCharCode(0xff71 + i));
export const TICK_MS = 1000 / 24;
export const INTERACTION_PAUSE_MS = 1000;

interface Layer {
  cell: number;
  speed: number;
  spread: number;
  weight: number;
}
export const KANA_LAYERS: { near: Layer; far: Layer } = {
  near: { cell: 20, speed: 0.07, spread: 0.11, weight: 1 },
  far: { cell: 13, speed: 0.04, spread: 0.06, weight: 0.5 },
};
const RESPAWN = 0.014;
const CHANGE_RATE = 0.018;
const SPARK_LIFE = 11;

export const randomKana = (random = Math.random) => KANA_GLYPHS[Math.floor(random() * KANA_GLYPHS.length)];

interface KanaColumn {
  head: number;
  speed: number;
  length: number;
  glyphs: string[];
  tint: string | null;
}
interface KanaSpark {
  x: number;
  y: number;
  glyph: string;
  life: number;
  tint: string;
}
export interface KanaColours {
  foreground: string;
  primary: string;
  lanes: string[];
  font: string;
}

function newColumn(layer: Layer, rows: number, head: number, lanes: string[], random: () => number): KanaColumn {
  const length = 6 + Math.floor(random() * 14);
  const glyphs = Array.from({ length: rows + length + 2 }, () => randomKana(random));
  const tint = lanes.length > 0 && random() < 0.08 ? lanes[Math.floor(random() * lanes.length)] : null;
  return { head, speed: layer.speed + random() * layer.spread, length, glyphs, tint };
}

// The picture's state and its two steps, tick and draw; nothing here reads the page.
export class KanaField {
  width = 0;
  height = 0;
  near: KanaColumn[] = [];
  far: KanaColumn[] = [];
  sparks: KanaSpark[] = [];
  constructor(
    readonly colours: KanaColours,
    readonly intensity: number,
    readonly random: () => number = Math.random,
  ) {}

  layout(width: number, height: number): void {
    this.width = width;
    this.height = height;
    const build = (layer: Layer) => {
      const rows = Math.ceil(height / layer.cell);
      return Array.from({ length: Math.ceil(width / layer.cell) }, () =>
        newColumn(layer, rows, this.random() * rows, this.colours.lanes, this.random),
      );
    };
    this.near = build(KANA_LAYERS.near);
    this.far = build(KANA_LAYERS.far);
    this.sparks = [];
  }

  tick(): void {
    for (const [layer, columns] of [
      [KANA_LAYERS.near, this.near],
      [KANA_LAYERS.far, this.far],
    ] as const) {
      const rows = Math.ceil(this.height / layer.cell);
      for (let i = 0; i < columns.length; i++) {
        const column = columns[i];
        column.head += column.speed;
        if (column.head - column.length > rows && this.random() < RESPAWN) {
          columns[i] = newColumn(layer, rows, -this.random() * rows, this.colours.lanes, this.random);
          continue;
        }
        const low = Math.max(0, Math.floor(column.head) - column.length);
        const high = Math.min(column.glyphs.length - 1, Math.floor(column.head));
        if (high < low) continue;
        const changes = Math.ceil((high - low) * CHANGE_RATE);
        for (let c = 0; c < changes; c++) {
          column.glyphs[low + Math.floor(this.random() * Math.max(1, high - low))] = randomKana(this.random);
        }
      }
    }
    if (this.near.length > 0 && this.random() < 0.05 * this.near.length * 0.1) {
      const index = Math.floor(this.random() * this.near.length);
      const column = this.near[index];
      const row = Math.floor(column.head) - Math.floor(this.random() * column.length);
      if (row >= 0 && row * KANA_LAYERS.near.cell < this.height) {
        const lanes = this.colours.lanes;
        const tint =
          this.random() < 0.5 || lanes.length === 0
            ? this.colours.primary
            : lanes[Math.floor(this.random() * lanes.length)];
        this.sparks.push({
          x: index * KANA_LAYERS.near.cell,
          y: row * KANA_LAYERS.near.cell,
          glyph: randomKana(this.random),
          life: SPARK_LIFE,
          tint,
        });
      }
    }
    for (const spark of this.sparks) spark.life -= 1;
    this.sparks = this.sparks.filter((s) => s.life > 0);
  }

  draw(ctx: CanvasRenderingContext2D): void {
    ctx.clearRect(0, 0, this.width, this.height);
    for (const [layer, columns] of [
      [KANA_LAYERS.far, this.far],
      [KANA_LAYERS.near, this.near],
    ] as const) {
      ctx.font = `${layer.cell - 4}px ${this.colours.font}`;
      columns.forEach((column, index) => {
        const x = index * layer.cell;
        const whole = Math.floor(column.head);
        const frac = column.head - whole;
        for (let s = 0; s < column.length; s++) {
          const row = whole - s;
          const y = (row - frac) * layer.cell;
          if (y < -layer.cell || y > this.height) continue;
          const alpha = (1 - s / column.length) ** 2 * this.intensity * layer.weight;
          if (alpha < 0.004) continue;
          ctx.globalAlpha = s === 0 ? Math.min(1, alpha * 1.6) : alpha;
          ctx.fillStyle = s === 0 ? this.colours.primary : (column.tint ?? this.colours.foreground);
          ctx.fillText(column.glyphs[row] ?? "ｱ", x, y);
        }
      });
    }
    ctx.font = `${KANA_LAYERS.near.cell - 4}px ${this.colours.font}`;
    for (const spark of this.sparks) {
      ctx.globalAlpha = Math.min(1, this.intensity * 3.4 * (spark.life / SPARK_LIFE) ** 2);
      ctx.fillStyle = spark.tint;
      ctx.fillText(spark.glyph, spark.x, spark.y);
    }
    ctx.globalAlpha = 1;
  }
}

// What the running loop needs from the page; tests hand in their own.
export interface KanaEnvironment {
  requestFrame(step: (time: number) => void): number;
  cancelFrame(id: number): void;
  running(): boolean;
  onRunningChange(changed: () => void): () => void;
  // The frame time of the user's last scroll, key or click (-Infinity before the first).
  lastInteraction(): number;
}

// The frame loop: a tick at most every TICK_MS of frame time, none while not running. Answers a
// function that stops it.
export function runKanaLoop(env: KanaEnvironment, tick: () => void): () => void {
  let running = env.running();
  let last = -Infinity;
  let frame = 0;
  const step = (time: number) => {
    if (running && time - last >= TICK_MS && time - env.lastInteraction() >= INTERACTION_PAUSE_MS) {
      last = time;
      tick();
    }
    frame = env.requestFrame(step);
  };
  const stopWatching = env.onRunningChange(() => {
    running = env.running();
  });
  frame = env.requestFrame(step);
  return () => {
    env.cancelFrame(frame);
    stopWatching();
  };
}

const INTERACTIONS = ["wheel", "scroll", "keydown", "pointerdown", "input"] as const;

function pageEnvironment(): KanaEnvironment {
  let lastInteraction = -Infinity;
  const interacted = () => {
    lastInteraction = performance.now();
  };
  const listening = { capture: true, passive: true };
  return {
    lastInteraction: () => lastInteraction,
    requestFrame: (step) => window.requestAnimationFrame(step),
    cancelFrame: (id) => window.cancelAnimationFrame(id),
    running: () => !document.hidden && document.hasFocus(),
    onRunningChange: (changed) => {
      document.addEventListener("visibilitychange", changed);
      window.addEventListener("focus", changed);
      window.addEventListener("blur", changed);
      for (const name of INTERACTIONS) document.addEventListener(name, interacted, listening);
      return () => {
        for (const name of INTERACTIONS) document.removeEventListener(name, interacted, listening);
        document.removeEventListener("visibilitychange", changed);
        window.removeEventListener("focus", changed);
        window.removeEventListener("blur", changed);
      };
    },
  };
}

export function pageIsLight(): boolean {
  const theme = document.documentElement.getAttribute("data-theme");
  if (theme === "light") return true;
  if (theme === "dark") return false;
  return !window.matchMedia("(prefers-color-scheme: dark)").matches;
}

export function kanaIntensity(quiet: boolean, light: boolean): number {
  return quiet ? (light ? 0.55 : 0.42) : light ? 0.085 : 0.18;
}

function readColours(): KanaColours {
  const style = getComputedStyle(document.documentElement);
  const token = (name: string) => style.getPropertyValue(name).trim();
  const lanes: string[] = [];
  for (let i = 0; i < 8; i++) {
    const lane = token(`--lane-${i}`);
    if (lane !== "") lanes.push(lane);
  }
  return {
    foreground: token("--foreground") || "#222",
    primary: token("--primary") || "#c2410c",
    lanes,
    // The kana come from our own face: a machine without a CJK font would draw missing-glyph boxes.
    font: `"Plex Kana", ${token("--mono") || "monospace"}`,
  };
}

// A canvas draws with whatever faces are loaded when it draws; the kana's slices load on request.
function loadKanaFaces(): Promise<unknown> {
  if (typeof document === "undefined" || !document.fonts) return Promise.resolve();
  return document.fonts.load(`16px "Plex Kana"`, KANA_GLYPHS.join("")).catch(() => undefined);
}

export function KanaBackground({ quiet = false }: { quiet?: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const element = canvas.current;
    const ctx = element?.getContext("2d");
    if (!element || !ctx) return;
    const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    const field = new KanaField(readColours(), kanaIntensity(quiet, pageIsLight()));
    const layout = () => {
      const box = element.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      element.width = Math.max(1, Math.floor(box.width * ratio));
      element.height = Math.max(1, Math.floor(box.height * ratio));
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      ctx.textBaseline = "top";
      field.layout(box.width, box.height);
      field.draw(ctx);
    };
    layout();
    let live = true;
    // Drawn again once the glyphs are in, so a still background is not left with fallback boxes.
    void loadKanaFaces().then(() => {
      if (live) field.draw(ctx);
    });
    const observer = new ResizeObserver(layout);
    observer.observe(element);
    const stop = still
      ? () => {}
      : runKanaLoop(pageEnvironment(), () => {
          field.tick();
          field.draw(ctx);
        });
    return () => {
      live = false;
      stop();
      observer.disconnect();
    };
  }, [quiet]);
  return <canvas ref={canvas} className="kana-field" data-quiet={quiet ? "true" : undefined} aria-hidden="true" />;
}

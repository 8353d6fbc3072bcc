// Placeholder until the diff controls land.
import type { DiffOptions } from "../session";

export interface DiffControlsProps {
  options: DiffOptions;
  onChange: (options: DiffOptions) => void;
}

export function DiffControls(_props: DiffControlsProps) {
  return <div className="placeholder" />;
}

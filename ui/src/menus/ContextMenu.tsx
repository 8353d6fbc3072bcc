// Placeholder until the context menus land: the provider passes its children through and no
// target has items yet.
import type { ReactNode } from "react";
import type { StacksDto, TrackingDto } from "../bridge/records";
import type { ContextMenuActions, ContextTarget } from "../workspace/types";

export type { ContextTarget };

export type ContextMenuItem =
  | { separator: true }
  | { label: string; hint?: string; danger?: boolean; disabled?: boolean; onSelect: () => void };

export interface ContextMenuContext {
  stacks: StacksDto | null;
  tracking: Map<string, TrackingDto>;
  head: string | null;
  changeRequest: string | null;
  on: ContextMenuActions;
}

export function contextMenuItems(_target: ContextTarget, _context: ContextMenuContext): ContextMenuItem[] {
  return [];
}

export interface ContextMenuApi {
  open(event: { preventDefault(): void; stopPropagation?(): void; clientX: number; clientY: number }, items: ContextMenuItem[]): void;
}

export function useContextMenu(): ContextMenuApi {
  return { open: () => {} };
}

export function ContextMenuProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

// The icon set and the application mark: line drawings in the text colour of where they stand.
// The control that holds an icon carries the accessible name; the icon itself is hidden.
import type { ReactNode, SVGProps } from "react";

interface IconProps {
  size?: number;
}

function iconProps(size = 15): SVGProps<SVGSVGElement> {
  return {
    width: size,
    height: size,
    viewBox: "0 0 16 16",
    fill: "none",
    stroke: "currentColor",
    strokeWidth: 1.5,
    strokeLinecap: "round",
    strokeLinejoin: "round",
    "aria-hidden": true,
    focusable: false,
  };
}

function icon(draw: ReactNode) {
  return function Icon({ size }: IconProps) {
    return <svg {...iconProps(size)}>{draw}</svg>;
  };
}

export const FetchIcon = icon(
  <>
    <path d="M8 2v7m0 0 3-3m-3 3L5 6" />
    <path d="M2.5 11v1.5A1.5 1.5 0 0 0 4 14h8a1.5 1.5 0 0 0 1.5-1.5V11" />
  </>,
);
export const PushIcon = icon(
  <>
    <path d="M8 14V7m0 0 3 3M8 7 5 10" />
    <path d="M2.5 5V3.5A1.5 1.5 0 0 1 4 2h8a1.5 1.5 0 0 1 1.5 1.5V5" />
  </>,
);
export const PullIcon = icon(
  <>
    <circle cx="4" cy="4" r="1.6" />
    <circle cx="4" cy="12" r="1.6" />
    <circle cx="12" cy="8" r="1.6" />
    <path d="M4 5.6v4.8M5.6 4h3.2a1.6 1.6 0 0 1 1.6 1.6v.8" />
  </>,
);
export const BranchIcon = icon(
  <>
    <circle cx="4.5" cy="3.5" r="1.6" />
    <circle cx="4.5" cy="12.5" r="1.6" />
    <circle cx="11.5" cy="6.5" r="1.6" />
    <path d="M4.5 5.1v5.8M6.1 3.5h3.3a2 2 0 0 1 2 2v0" />
  </>,
);
export const StashIcon = icon(
  <>
    <rect x="2" y="6.5" width="12" height="7" rx="1.3" />
    <path d="M4 6.5V4a1.5 1.5 0 0 1 1.5-1.5h5A1.5 1.5 0 0 1 12 4v2.5M6.5 10h3" />
  </>,
);
export const CommitIcon = icon(
  <>
    <circle cx="8" cy="8" r="2.6" />
    <path d="M2 8h3.4M10.6 8H14" />
  </>,
);
export const RestackIcon = icon(
  <>
    <path d="M2.5 11.5h6a3 3 0 0 0 3-3v-4" />
    <path d="M9.6 6.4 11.5 4.3l1.9 2.1" />
    <circle cx="2.5" cy="11.5" r="1.3" />
  </>,
);
export const RefreshIcon = icon(
  <>
    <path d="M13.5 8a5.5 5.5 0 1 1-1.8-4.1" />
    <path d="M13.6 2.5v3h-3" />
  </>,
);
export const SearchIcon = icon(
  <>
    <circle cx="7" cy="7" r="4.4" />
    <path d="m10.3 10.3 3.2 3.2" />
  </>,
);
export const CopyIcon = icon(
  <>
    <rect x="5.4" y="5.4" width="8" height="8" rx="1.2" />
    <path d="M10.6 3.4V3a1 1 0 0 0-1-1H3.2a1 1 0 0 0-1 1v6.4a1 1 0 0 0 1 1h.4" />
  </>,
);
export const FolderIcon = icon(
  <path d="M1.8 12.3V4.4a1 1 0 0 1 1-1h3l1.4 1.7h5a1 1 0 0 1 1 1v6.2a1 1 0 0 1-1 1H2.8a1 1 0 0 1-1-1Z" />,
);
export const LightIcon = icon(
  <>
    <circle cx="8" cy="8" r="2.9" />
    <path d="M8 1.6v1.3M8 13.1v1.3M14.4 8h-1.3M2.9 8H1.6M12.5 3.5l-.9.9M4.4 11.6l-.9.9M12.5 12.5l-.9-.9M4.4 4.4l-.9-.9" />
  </>,
);
export const DarkIcon = icon(<path d="M13.2 9.6A5.6 5.6 0 0 1 6.4 2.8a5.6 5.6 0 1 0 6.8 6.8Z" />);
export const SystemIcon = icon(
  <>
    <circle cx="8" cy="8" r="5.6" />
    <path d="M8 2.4v11.2" />
    <path d="M8 2.4a5.6 5.6 0 0 1 0 11.2Z" fill="currentColor" stroke="none" />
  </>,
);
export const UndoIcon = icon(
  <>
    <path d="M3 7.5h7.2a3.3 3.3 0 0 1 0 6.6H6" />
    <path d="M5.8 4.2 2.6 7.5l3.2 3.3" />
  </>,
);
export function ChevronIcon({ size, open }: IconProps & { open?: boolean }) {
  return (
    <svg {...iconProps(size)} className={`chevron${open ? " open" : ""}`}>
      <path d="M6 3.5 10.5 8 6 12.5" />
    </svg>
  );
}
export const CheckIcon = icon(<path d="M3.2 8.4 6.3 11.5 12.8 5" strokeWidth={2} />);
export const TagIcon = icon(
  <>
    <path d="M2.5 7.4V3.2a.7.7 0 0 1 .7-.7h4.2a1 1 0 0 1 .7.3l5 5a1 1 0 0 1 0 1.4l-4.2 4.2a1 1 0 0 1-1.4 0l-5-5a1 1 0 0 1-.3-.7Z" />
    <circle cx="5.4" cy="5.4" r="1" />
  </>,
);
export const RemoteIcon = icon(<path d="M4.6 12.5a2.9 2.9 0 0 1-.3-5.8 3.9 3.9 0 0 1 7.5-.6 2.7 2.7 0 0 1-.5 5.4Z" />);
export const WorktreeIcon = icon(
  <>
    <rect x="1.8" y="3.2" width="7.4" height="5.6" rx="1" />
    <path d="M6.8 10.8h5.4a1 1 0 0 0 1-1V5.4" />
    <path d="M11 3.4 13.2 5.4 11 7.4" />
  </>,
);
export const SubmoduleIcon = icon(
  <>
    <rect x="2" y="2.2" width="11.8" height="11.6" rx="1.4" />
    <rect x="5.4" y="5.6" width="5" height="4.8" rx="0.8" />
  </>,
);

export function AppMark({ size = 32 }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 32 32"
      fill="none"
      stroke="currentColor"
      strokeWidth={3.4}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d="M4 25 H28" />
      <path d="M7 16 H25" />
      <path d="M10 7 H22" />
    </svg>
  );
}

// The page's 16 px line icons (stroke 1.5), drawn in the current text colour.
import type { ComponentChildren } from "preact";

function Icon({ children }: { children: ComponentChildren }) {
  return (
    <svg
      class="icon"
      width="16"
      height="16"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      stroke-width="1.5"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const MinusIcon = () => (
  <Icon>
    <path d="M3.5 8h9" />
  </Icon>
);

export const CrossIcon = () => (
  <Icon>
    <path d="M4 4l8 8M12 4l-8 8" />
  </Icon>
);

export const DownloadIcon = () => (
  <Icon>
    <path d="M8 2.5v7.5M4.75 6.75L8 10l3.25-3.25M3 13.25h10" />
  </Icon>
);

export const RefreshIcon = () => (
  <Icon>
    <path d="M13 8a5 5 0 1 1-1.46-3.54M13 2.75v2.75h-2.75" />
  </Icon>
);

export const TrashIcon = () => (
  <Icon>
    <path d="M2.75 4.25h10.5M6.25 4.25v-1.5h3.5v1.5M4.25 4.25l.6 8.2a1 1 0 0 0 1 .93h4.3a1 1 0 0 0 1-.93l.6-8.2M6.75 7v3.75M9.25 7v3.75" />
  </Icon>
);

export const FolderIcon = () => (
  <Icon>
    <path d="M2.25 4.5a1 1 0 0 1 1-1h3l1.5 1.5h5a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1h-9.5a1 1 0 0 1-1-1z" />
  </Icon>
);

export const CheckIcon = () => (
  <Icon>
    <path d="M3.25 8.5l3 3 6.5-6.75" />
  </Icon>
);

export const WarningIcon = () => (
  <Icon>
    <path d="M7.13 2.75a1 1 0 0 1 1.74 0l5.1 9a1 1 0 0 1-.87 1.5H2.9a1 1 0 0 1-.87-1.5z" />
    <path d="M8 6.25v2.75M8 11.1v.05" />
  </Icon>
);

export const InfoIcon = () => (
  <Icon>
    <circle cx="8" cy="8" r="5.75" />
    <path d="M8 7.25v3.5M8 5.1v.05" />
  </Icon>
);

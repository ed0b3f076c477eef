import { ChevronDown, Cloud, Disc3, Download, Folder, HardDrive, House, Monitor, Server, Usb } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";

import {
  type CloudStorageInfo,
  fsGetHome,
  fsListCloudStorages,
  fsListVolumes,
  type HostingConfig,
  type VolumeInfo,
} from "@/api";
import { FileName } from "@/components/FileName";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import type { HostingStatus } from "@/features/connections";
import { useI18n } from "@/i18n";
import { mergeClassNames } from "@/lib/helpers";

import {
  cloudFolderIsCurrent,
  currentVolume,
  formatFreeSize,
  type PanelMode,
  quickAccessPaths,
  selectorLabel,
} from "./model";

export interface DriveSelectorProps {
  currentMode: PanelMode;
  currentPath: string;
  hostings: HostingConfig[];
  /** The active hosting when this panel is the remote one; else null. */
  activeHost: HostingConfig | null;
  connectionStatuses: Readonly<Record<string, HostingStatus>>;
  onSelectVolume: (path: string) => void;
  onSelectHosting: (hosting: HostingConfig) => void;
  onSelectQuickPath: (path: string) => void;
  /** Names the control for assistive technology (the panel it serves). */
  ariaLabel?: string;
}

const VOLUME_ICONS: Record<string, typeof HardDrive> = { internal: HardDrive, external: Usb, "disk-image": Disc3 };
const QUICK_ICONS = { home: House, desktop: Monitor, downloads: Download } as const;

/**
 * A panel's drop-down of places: volumes, cloud-storage folders, saved
 * servers and quick-access folders. Failures to list them are silent: the
 * selector keeps what it had.
 */
export function DriveSelector({
  currentMode,
  currentPath,
  hostings,
  activeHost,
  connectionStatuses,
  onSelectVolume,
  onSelectHosting,
  onSelectQuickPath,
  ariaLabel,
}: DriveSelectorProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const [volumes, setVolumes] = useState<VolumeInfo[]>([]);
  const [clouds, setClouds] = useState<CloudStorageInfo[]>([]);
  const [home, setHome] = useState("");
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const loadVolumes = useCallback(() => {
    fsListVolumes()
      .then((list) => live.current && setVolumes(list))
      .catch(() => undefined);
  }, []);

  useEffect(() => {
    if (currentMode === "local") loadVolumes();
  }, [currentMode, currentPath, loadVolumes]);

  const openChanged = (next: boolean) => {
    setOpen(next);
    if (!next) return;
    loadVolumes();
    fsListCloudStorages()
      .then((list) => live.current && setClouds(list))
      .catch(() => undefined);
    fsGetHome()
      .then((path) => live.current && setHome(path))
      .catch(() => undefined);
  };

  const local = currentMode === "local";
  const current = local ? currentVolume(volumes, currentPath) : null;
  const freeText = current && current.freeBytes !== 0 ? `${formatFreeSize(current.freeBytes)} ${t("driveSelector.free")}` : "";
  const label = selectorLabel(currentMode, activeHost, currentPath);
  // A folder's name is drawn as a name; a hosting's label is its own text.
  const labelIsName = !(currentMode === "remote" && activeHost);
  const quick = quickAccessPaths(home);

  return (
    <DropdownMenu open={open} onOpenChange={openChanged} modal={false}>
      <DropdownMenuTrigger
        aria-label={ariaLabel ? `${ariaLabel}: ${label}` : undefined}
        className="flex h-7 w-full min-w-0 items-center gap-2 rounded-md px-2 text-left text-xs outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring data-[state=open]:bg-accent"
      >
        {local ? (
          <Folder className="file-glyph h-3.5 w-3.5 shrink-0" data-kind="folder" aria-hidden="true" />
        ) : (
          <Server className="h-3.5 w-3.5 shrink-0 text-primary" aria-hidden="true" />
        )}
        <span className="min-w-0 truncate font-medium">{labelIsName ? <FileName name={label} /> : label}</span>
        {freeText ? <span className="shrink-0 text-muted-foreground">{freeText}</span> : null}
        <span className="flex-1" />
        <ChevronDown
          className={mergeClassNames("h-3.5 w-3.5 shrink-0 opacity-60 transition-transform", open && "rotate-180")}
          aria-hidden="true"
        />
      </DropdownMenuTrigger>
      <DropdownMenuContent
        align="start"
        className="max-h-[min(70vh,var(--radix-dropdown-menu-content-available-height))] w-[max(220px,var(--radix-dropdown-menu-trigger-width))] overflow-y-auto"
      >
        <Section title={t("driveSelector.volumes")}>
          {volumes.map((volume) => {
            const Icon = VOLUME_ICONS[volume.kind] ?? HardDrive;
            return (
              <Entry
                key={`volume:${volume.path}`}
                icon={<Icon />}
                highlighted={local && current?.path === volume.path}
                onSelect={() => onSelectVolume(volume.path)}
                aside={`${formatFreeSize(volume.freeBytes)} ${t("driveSelector.free")}`.trimStart()}
              >
                <FileName name={volume.name} />
              </Entry>
            );
          })}
        </Section>
        {clouds.length > 0 ? (
          <>
            <DropdownMenuSeparator />
            <Section title={t("driveSelector.cloud")}>
              {clouds.map((cloud) => (
                <Entry
                  key={`cloud:${cloud.path}`}
                  icon={<Cloud />}
                  highlighted={local && cloudFolderIsCurrent(cloud.path, currentPath)}
                  onSelect={() => onSelectVolume(cloud.path)}
                  aside={cloud.provider}
                >
                  <FileName name={cloud.name} />
                </Entry>
              ))}
            </Section>
          </>
        ) : null}
        {hostings.length > 0 ? (
          <>
            <DropdownMenuSeparator />
            <Section title={t("driveSelector.servers")}>
              {hostings.map((hosting) => {
                const status = connectionStatuses[hosting.id];
                return (
                  <Entry
                    key={`server:${hosting.id}`}
                    icon={<Server />}
                    highlighted={!local && activeHost?.id === hosting.id}
                    onSelect={() => onSelectHosting(hosting)}
                    aside={hosting.protocol.toUpperCase()}
                    dot={status === "connected" ? "bg-success" : status === "error" ? "bg-destructive" : "bg-muted-foreground/50"}
                  >
                    {hosting.name === "" ? hosting.host : hosting.name}
                  </Entry>
                );
              })}
            </Section>
          </>
        ) : null}
        <DropdownMenuSeparator />
        <Section title={t("driveSelector.quickAccess")}>
          {quick.map(({ key, path }) => {
            const Icon = QUICK_ICONS[key];
            return (
              <Entry key={`quick:${key}`} icon={<Icon />} onSelect={() => onSelectQuickPath(path)}>
                {t(`driveSelector.${key}`)}
              </Entry>
            );
          })}
        </Section>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <>
      <DropdownMenuLabel className="px-2 pb-1 pt-1.5 text-[10px] font-semibold uppercase tracking-wider text-muted-foreground">
        {title}
      </DropdownMenuLabel>
      {children}
    </>
  );
}

function Entry({
  icon,
  highlighted = false,
  onSelect,
  aside,
  dot,
  children,
}: {
  icon: ReactNode;
  highlighted?: boolean;
  onSelect: () => void;
  aside?: string;
  dot?: string;
  children: ReactNode;
}) {
  return (
    <DropdownMenuItem
      onSelect={onSelect}
      data-current={highlighted || undefined}
      className={mergeClassNames("gap-2 text-xs", highlighted && "bg-accent/70 font-medium text-accent-foreground")}
    >
      {icon}
      <span className="min-w-0 flex-1 truncate">{children}</span>
      {dot ? <span className={mergeClassNames("h-1.5 w-1.5 shrink-0 rounded-full", dot)} aria-hidden="true" /> : null}
      {aside ? <span className="shrink-0 text-[10px] text-muted-foreground">{aside}</span> : null}
    </DropdownMenuItem>
  );
}

import type { HostingConfig } from "@/api";
import type { HostingStatus } from "@/features/connections";
import { useI18n } from "@/i18n";

import { DriveSelector } from "./DriveSelector";
import type { PanelMode } from "./model";

export interface DriveBarProps {
  hostings: HostingConfig[];
  activeHost: HostingConfig | null;
  connectionStatuses: Readonly<Record<string, HostingStatus>>;
  leftMode: PanelMode;
  rightMode: PanelMode;
  leftPath: string;
  rightPath: string;
  onLeftSelectVolume: (path: string) => void;
  onLeftSelectHosting: (hosting: HostingConfig) => void;
  onRightSelectVolume: (path: string) => void;
  onRightSelectHosting: (hosting: HostingConfig) => void;
}

/** A drive selector above each panel; a quick-access folder goes the way of a volume. */
export function DriveBar(props: DriveBarProps) {
  const { t } = useI18n();
  const sides = [
    { side: "left", mode: props.leftMode, path: props.leftPath, volume: props.onLeftSelectVolume, hosting: props.onLeftSelectHosting },
    { side: "right", mode: props.rightMode, path: props.rightPath, volume: props.onRightSelectVolume, hosting: props.onRightSelectHosting },
  ] as const;
  return (
    <div className="grid shrink-0 grid-cols-2 divide-x divide-toolbar-border border-b border-toolbar-border bg-toolbar">
      {sides.map(({ side, mode, path, volume, hosting }) => (
        <div key={side} className="min-w-0 px-1.5 py-0.5" data-testid={`drive-bar-${side}`}>
          <DriveSelector
            currentMode={mode}
            currentPath={path}
            hostings={props.hostings}
            activeHost={mode === "remote" ? props.activeHost : null}
            connectionStatuses={props.connectionStatuses}
            onSelectVolume={volume}
            onSelectHosting={hosting}
            onSelectQuickPath={volume}
            ariaLabel={mode === "remote" ? t("common.server") : t("common.local")}
          />
        </div>
      ))}
    </div>
  );
}

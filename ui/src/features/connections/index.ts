export {
  type HostingStatus,
  defaultPort,
  failureText,
  protocolCaption,
  statusLabelKey,
} from "./model";
export { type HostingConnections, type HostingStatuses, useHostingConnections } from "./useHostingConnections";
export { type Hostings, useHostings } from "./useHostings";
export { type HostingSession, type HostingSessionInput, useHostingSession } from "./useHostingSession";
export { type RemotePanelModel, useRemotePanel } from "./useRemotePanel";
export { HostingDialog, type HostingDialogProps } from "./HostingDialog";
export { HostingTabs, type HostingTabsProps } from "./HostingTabs";
export { remoteSource, type RemoteSourceInput } from "./remoteSource";

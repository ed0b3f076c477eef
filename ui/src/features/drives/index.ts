export { DriveBar, type DriveBarProps } from "./DriveBar";
export { DriveSelector, type DriveSelectorProps } from "./DriveSelector";
export { currentVolume, formatFreeSize, normalizeVolumePath, type PanelMode, selectorLabel } from "./model";

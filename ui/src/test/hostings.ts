import type { HostingConfig } from "@/api";

/** A saved profile as the back end answers it (empty password), with the given fields. */
export function hostingRecord(over: Partial<HostingConfig> = {}): HostingConfig {
  return {
    id: "h1",
    name: "Web",
    host: "h.test",
    port: 21,
    username: "u",
    password: "",
    protocol: "ftp",
    useTls: false,
    sshKeyPath: null,
    storageZoneName: null,
    pullZoneUrl: null,
    ...over,
  };
}

/**
 * One binding per back-end command: the command's name and the argument
 * object it is sent. The bindings hold no state, decide nothing and catch
 * nothing: a failed command rejects with the back end's error text.
 *
 * Optional arguments: where a key is sent "or null", the binding sends null
 * when the caller gives no value; where it is left out, the key is omitted.
 */
import { invoke } from "@/shell";

import { invokeWithHostTrust } from "./hostTrust";
import type {
  AiPromptRequest,
  AiPromptResponse,
  AiSettings,
  ArchiveEntry,
  AvailableUpdate,
  CloudStorageInfo,
  CodexActiveContext,
  CodexBridgeSettings,
  CodexBridgeSettingsInput,
  CodexBuildResult,
  CodexConnectorStatus,
  CodexHostingSummary,
  CodexPlanExecution,
  EditableText,
  FileContent,
  FileItem,
  FileListPage,
  HexLine,
  HostingConfig,
  LocalOpenAction,
  Lookalike,
  MovedEntry,
  MoveManifest,
  MoveRemoval,
  NativeContextMenuPayload,
  Protocol,
  SaveAiSettings,
  SearchOptions,
  SearchResponse,
  TransferOptions,
  UpdaterStatus,
  VolumeInfo,
} from "./types";

/** Bunny Storage's main storage endpoint, used when a profile names none. */
export const BUNNY_STORAGE_MAIN_ENDPOINT = "https://storage.bunnycdn.com";

function orNull<T>(value: T | null | undefined): T | null {
  return value === undefined ? null : value;
}

/** A text that is empty (after trimming) counts as not given. */
function textOrNull(value: string | null | undefined): string | null {
  return value === undefined || value === null || value.trim() === "" ? null : value;
}

// ---------------------------------------------------------------------------
// Local files

export const fsList = (path: string) => invoke<FileItem[]>("fs_list", { path });

/** The first `count` rows of `fsList(path)`, ready long before the whole listing of a large folder. */
export const fsListHead = (path: string, count: number) => invoke<FileItem[]>("fs_list_head", { path, count });

/**
 * Rows `offset` to `offset + count` of `fsList(path)`. With `listing` "" the
 * folder is read now; the answer's `listing` then gets the other pages of
 * that same reading, which the back end keeps until its last row was asked for.
 */
export const fsListPage = (path: string, listing: string, offset: number, count: number) =>
  invoke<FileListPage>("fs_list_page", { path, listing, offset, count });

export const fsGetHome = () => invoke<string>("fs_get_home", {});

/** Not used by the screens (they use the kept transfer folders); here for completeness. */
export const fsGetTempDir = () => invoke<string>("fs_get_temp_dir", {});

/** Creates and keeps a new empty "quarn-transfer-…" folder; see `withTransferTemp`. */
export const fsNewTransferTemp = () => invoke<string>("fs_new_transfer_temp", {});

export const fsListVolumes = () => invoke<VolumeInfo[]>("fs_list_volumes", {});

export const fsListCloudStorages = () => invoke<CloudStorageInfo[]>("fs_list_cloud_storages", {});

export const fsIsDir = (path: string) => invoke<boolean>("fs_is_dir", { path });

/** Copies a file or folder; without options the back end uses the default options. */
export const fsCopy = (from: string, to: string, options?: TransferOptions | null) =>
  invoke<null>("fs_copy", { from, to, options: orNull(options) });

export const fsCopyDir = (from: string, to: string, options?: TransferOptions | null) =>
  invoke<null>("fs_copy_dir", { from, to, options: orNull(options) });

/** Moves an item; false when the conflict policy skipped it. `options` is left out when absent. */
export const fsMove = (from: string, to: string, options?: TransferOptions) =>
  invoke<boolean>("fs_move", options === undefined ? { from, to } : { from, to, options });

export const fsMoveManifest = (path: string) => invoke<MoveManifest>("fs_move_manifest", { path });

/** Removes a moved source that still matches the manifest taken before the move. */
export const fsFinishMove = (path: string, expected: MoveManifest, transferId?: string) =>
  invoke<null>("fs_finish_move", transferId === undefined ? { path, expected } : { path, expected, transferId });

/** Moves an item to the Trash when its change token still equals `revision`. */
export const fsTrashEntry = (path: string, revision: string) => invoke<null>("fs_trash_entry", { path, revision });

export const fsDelete = (path: string) => invoke<null>("fs_delete", { path });

/** Not used by the screens; sends `delete-progress` when a delete id is given. */
export const fsDeleteMany = (paths: string[], deleteId?: string | null) =>
  invoke<null>("fs_delete_many", { paths, deleteId: orNull(deleteId) });

/** Deletes a file or a whole folder permanently. */
export const fsRemove = (path: string) => invoke<null>("fs_remove", { path });

/** Moves a listed local item to the Trash: guarded by the row's change token when it has one. */
export const deleteLocalItem = (path: string, revision?: string | null) =>
  revision ? fsTrashEntry(path, revision) : fsDelete(path);

export const fsRename = (from: string, to: string) => invoke<null>("fs_rename", { from, to });

export const fsBatchRename = (path: string, from: string[], to: string[]) =>
  invoke<null>("fs_batch_rename", { path, from, to });

export const fsMkdir = (path: string) => invoke<null>("fs_mkdir", { path });

/** `mode` is the octal text the user typed. */
export const fsChmod = (path: string, mode: string) => invoke<null>("fs_chmod", { path, mode });

/** `modified` is the "YYYY-MM-DD HH:MM" text the user typed. */
export const fsSetModified = (path: string, modified: string) =>
  invoke<null>("fs_set_modified", { path, modified });

export const fsCreateFile = (path: string) => invoke<null>("fs_create_file", { path });

export const fsChecksum = (path: string, algorithm: string) => invoke<string>("fs_checksum", { path, algorithm });

/** `chunkSize` in bytes. */
export const fsSplitFile = (path: string, chunkSize: number) => invoke<null>("fs_split_file", { path, chunkSize });

export const fsCombineFiles = (parts: string[], outputPath: string) =>
  invoke<null>("fs_combine_files", { parts, outputPath });

/** Searches below `path`; an empty content pattern is left out. */
export const fsSearch = (path: string, options: SearchOptions) =>
  invoke<SearchResponse>("fs_search", {
    path,
    options: {
      namePattern: options.namePattern,
      ...(options.contentPattern ? { contentPattern: options.contentPattern } : {}),
      recursive: options.recursive,
      caseSensitive: options.caseSensitive,
      showHidden: options.showHidden,
    },
  });

export const fsReadText = (path: string, maxBytes?: number | null) =>
  invoke<FileContent>("fs_read_text", { path, maxBytes: orNull(maxBytes) });

export const fsReadHex = (path: string, offset: number, length: number) =>
  invoke<HexLine[]>("fs_read_hex", { path, offset, length });

export const fsReadEditableText = (path: string) => invoke<EditableText>("fs_read_editable_text", { path });

export const fsSaveEditableText = (path: string, content: string, expectedVersion: string) =>
  invoke<EditableText>("fs_save_editable_text", { path, content, expectedVersion });

// ---------------------------------------------------------------------------
// Archives

/** Not used by the screens (they browse with `archiveListDir`); here for completeness. */
export const archiveList = (path: string) => invoke<ArchiveEntry[]>("archive_list", { path });

export const archiveListDir = (path: string, innerPath?: string | null) =>
  invoke<FileItem[]>("archive_list_dir", { path, innerPath: orNull(innerPath) });

/** `files` null extracts every member. */
export const archiveExtract = (
  archivePath: string,
  targetDir: string,
  files?: string[] | null,
  stripPrefix?: string | null,
) => invoke<null>("archive_extract", { archivePath, targetDir, files: orNull(files), stripPrefix: orNull(stripPrefix) });

export const archiveCreate = (outputPath: string, sourcePaths: string[], baseDir: string) =>
  invoke<null>("archive_create", { outputPath, sourcePaths, baseDir });

export const archiveReadText = (archivePath: string, entryPath: string, maxBytes?: number | null) =>
  invoke<FileContent>("archive_read_text", { archivePath, entryPath, maxBytes: orNull(maxBytes) });

export const archiveReadHex = (archivePath: string, entryPath: string, offset: number, length: number) =>
  invoke<HexLine[]>("archive_read_hex", { archivePath, entryPath, offset, length });

// ---------------------------------------------------------------------------
// Remote files: the members that the FTP, SFTP and Bunny Storage families share

/** What a hosting profile form holds when it is tested or connected. */
export type HostingProfile = Pick<
  HostingConfig,
  "host" | "port" | "username" | "password" | "protocol" | "useTls" | "sshKeyPath" | "storageZoneName"
>;

export interface RemoteCommands {
  /** `strict` (the re-checks before deletes and transfers) is sent only as true. */
  list(hostingId: string, path: string, strict?: boolean): Promise<FileItem[]>;
  mkdir(hostingId: string, path: string): Promise<null>;
  delete(hostingId: string, path: string, isDir: boolean, deleteId?: string | null, emptyOnly?: boolean): Promise<null>;
  rename(hostingId: string, from: string, to: string): Promise<null>;
  disconnect(hostingId: string): Promise<null>;
  /** Each transfer answers false when the conflict policy skipped the item. */
  upload(
    hostingId: string,
    localPath: string,
    remotePath: string,
    transferId: string,
    options?: TransferOptions | null,
  ): Promise<boolean>;
  download(
    hostingId: string,
    remotePath: string,
    localPath: string,
    transferId: string,
    options?: TransferOptions | null,
  ): Promise<boolean>;
  uploadDir(
    hostingId: string,
    localDir: string,
    remoteDir: string,
    transferId: string,
    options?: TransferOptions | null,
  ): Promise<boolean>;
  downloadDir(
    hostingId: string,
    remoteDir: string,
    localDir: string,
    transferId: string,
    options?: TransferOptions | null,
  ): Promise<boolean>;
  /** Removes a moved source entry by entry, each file once read back unchanged. */
  removeMoved(hostingId: string, transferId: string, workFolder: string, entries: readonly MovedEntry[]): Promise<MoveRemoval>;
}

function remoteFamily(prefix: "ftp" | "sftp" | "bunny_storage"): RemoteCommands {
  const command = (name: string) => `${prefix}_${name}`;
  return {
    list: (hostingId, path, strict) =>
      invoke(command("list"), prefix === "ftp" && strict === true ? { hostingId, path, strict: true } : { hostingId, path }),
    mkdir: (hostingId, path) => invoke(command("mkdir"), { hostingId, path }),
    delete: (hostingId, path, isDir, deleteId, emptyOnly = false) =>
      invoke(command("delete"), { hostingId, path, isDir, deleteId: orNull(deleteId), emptyOnly }),
    rename: (hostingId, from, to) => invoke(command("rename"), { hostingId, from, to }),
    disconnect: (hostingId) => invoke(command("disconnect"), { hostingId }),
    upload: (hostingId, localPath, remotePath, transferId, options) =>
      invoke(command("upload"), { hostingId, localPath, remotePath, transferId, options: orNull(options) }),
    download: (hostingId, remotePath, localPath, transferId, options) =>
      invoke(command("download"), { hostingId, remotePath, localPath, transferId, options: orNull(options) }),
    uploadDir: (hostingId, localDir, remoteDir, transferId, options) =>
      invoke(command("upload_dir"), { hostingId, localDir, remoteDir, transferId, options: orNull(options) }),
    downloadDir: (hostingId, remoteDir, localDir, transferId, options) =>
      invoke(command("download_dir"), { hostingId, remoteDir, localDir, transferId, options: orNull(options) }),
    removeMoved: (hostingId, transferId, workFolder, entries) =>
      invoke(command("remove_moved"), { hostingId, transferId, workFolder, entries }),
  };
}

/** `ftp_…`: the protocols "ftp" and "ftps". */
export const ftp = remoteFamily("ftp");
/** `sftp_…`. */
export const sftp = remoteFamily("sftp");
/** `bunny_storage_…`. */
export const bunnyStorage = remoteFamily("bunny_storage");

/** The family that serves a profile's protocol. */
export function remoteCommands(protocol: Protocol): RemoteCommands {
  switch (protocol) {
    case "sftp":
      return sftp;
    case "bunnyStorage":
      return bunnyStorage;
    default:
      return ftp;
  }
}

function ftpUseTls(profile: HostingProfile): boolean {
  return profile.protocol === "ftps" || profile.useTls === true;
}

function bunnyEndpoint(profile: HostingProfile): string {
  return profile.host.trim() === "" ? BUNNY_STORAGE_MAIN_ENDPOINT : profile.host;
}

function bunnyZone(profile: HostingProfile): string {
  return profile.storageZoneName ? profile.storageZoneName : profile.username;
}

/**
 * Connects a saved profile. The password (Bunny Storage: the access key) is
 * always sent empty: the back end takes the stored one by hosting id.
 */
export const ftpConnect = (hostingId: string, profile: HostingProfile) =>
  invoke<null>("ftp_connect", {
    hostingId,
    host: profile.host,
    port: profile.port,
    username: profile.username,
    password: "",
    useTls: ftpUseTls(profile),
  });

export const sftpConnect = (hostingId: string, profile: HostingProfile) =>
  invokeWithHostTrust<null>("sftp_connect", {
    hostingId,
    host: profile.host,
    port: profile.port,
    username: profile.username,
    password: "",
    sshKeyPath: textOrNull(profile.sshKeyPath),
  });

export const bunnyStorageConnect = (hostingId: string, profile: HostingProfile) =>
  invoke<null>("bunny_storage_connect", {
    hostingId,
    endpoint: bunnyEndpoint(profile),
    storageZoneName: bunnyZone(profile),
    accessKey: "",
  });

/** Connects a saved profile with its protocol's command. */
export function connectHosting(profile: HostingConfig): Promise<null> {
  switch (profile.protocol) {
    case "sftp":
      return sftpConnect(profile.id, profile);
    case "bunnyStorage":
      return bunnyStorageConnect(profile.id, profile);
    default:
      return ftpConnect(profile.id, profile);
  }
}

/** Tests what the hosting dialog holds, with the password as typed. */
export const ftpTestConnection = (profile: HostingProfile) =>
  invoke<null>("ftp_test_connection", {
    host: profile.host,
    port: profile.port,
    username: profile.username,
    password: profile.password,
    useTls: ftpUseTls(profile),
  });

export const sftpTestConnection = (profile: HostingProfile) =>
  invokeWithHostTrust<null>("sftp_test_connection", {
    host: profile.host,
    port: profile.port,
    username: profile.username,
    password: profile.password,
    sshKeyPath: textOrNull(profile.sshKeyPath),
  });

export const bunnyStorageTestConnection = (profile: HostingProfile) =>
  invoke<null>("bunny_storage_test_connection", {
    endpoint: bunnyEndpoint(profile),
    storageZoneName: bunnyZone(profile),
    accessKey: profile.password,
  });

/** Tests a profile with its protocol's command. */
export function testConnection(profile: HostingProfile): Promise<null> {
  switch (profile.protocol) {
    case "sftp":
      return sftpTestConnection(profile);
    case "bunnyStorage":
      return bunnyStorageTestConnection(profile);
    default:
      return ftpTestConnection(profile);
  }
}

// ---------------------------------------------------------------------------
// Application core

/** True once a running transfer with that id was found and flagged. */
export const cancelTransfer = (transferId: string) => invoke<boolean>("cancel_transfer", { transferId });

/** Every saved profile, each with an empty password. */
export const hostingList = () => invoke<HostingConfig[]>("hosting_list", {});

/** Adds or replaces a profile; an empty password keeps the stored one. */
export const hostingSave = (config: HostingConfig) => invoke<null>("hosting_save", { config });

export const hostingDelete = (id: string) => invoke<null>("hosting_delete", { id });

export const updaterGetStatus = () => invoke<UpdaterStatus>("updater_get_status", {});

/** The newer release the feed offers, or null. */
export const updaterCheck = () => invoke<AvailableUpdate | null>("updater_check", {});

/** Installs the checked release; on success the application restarts. */
export const updaterInstallPending = () => invoke<null>("updater_install_pending", {});

/** Pops a native menu up; a chosen entry arrives as `quarn-context-menu-action`. */
export const uiShowContextMenu = (payload: NativeContextMenuPayload) =>
  invoke<null>("ui_show_context_menu", { payload });

/** `application` is sent only with "chooseApplication". */
export const uiOpenLocalItem = (path: string, action: LocalOpenAction, application?: string | null) =>
  invoke<null>(
    "ui_open_local_item",
    action === "chooseApplication" && application !== undefined && application !== null
      ? { path, action, application }
      : { path, action },
  );

export const uiWriteClipboardText = (text: string) => invoke<null>("ui_write_clipboard_text", { text });

/**
 * The names that pass for a plain ASCII name, each with that name and what
 * makes it pass for it: the rule a listing's `looksLike` carries, for names
 * no listing gave (typed, planned).
 */
export const uiLookalikeNames = (names: string[]) => invoke<Record<string, Lookalike>>("ui_lookalike_names", { names });

// ---------------------------------------------------------------------------
// AI assistant and Codex bridge

export const aiGetSettings = () => invoke<AiSettings>("ai_get_settings", {});

/** An empty base URL or API key is sent as null (the default base; the stored key is kept). */
export const aiSaveSettings = (settings: SaveAiSettings) =>
  invoke<AiSettings>("ai_save_settings", {
    settings: {
      provider: settings.provider,
      model: settings.model,
      baseUrl: textOrNull(settings.baseUrl),
      apiKey: textOrNull(settings.apiKey),
    },
  });

export const aiDeleteApiKey = (provider: string) => invoke<null>("ai_delete_api_key", { provider });

export const aiTestSettings = () => invoke<AiPromptResponse>("ai_test_settings", {});

export const aiRunPrompt = (request: AiPromptRequest) => invoke<AiPromptResponse>("ai_run_prompt", { request });

export const codexGetBridgeSettings = () => invoke<CodexBridgeSettings>("codex_get_bridge_settings", {});

export const codexSaveBridgeSettings = (settings: CodexBridgeSettingsInput) =>
  invoke<CodexBridgeSettings>("codex_save_bridge_settings", {
    settings: { enabled: settings.enabled, port: settings.port },
  });

export const codexGetConnectorStatus = () => invoke<CodexConnectorStatus>("codex_get_connector_status", {});

export const codexInstallConnector = () => invoke<CodexConnectorStatus>("codex_install_connector", {});

export const codexTestConnector = () => invoke<CodexConnectorStatus>("codex_test_connector", {});

export const codexListHostings = () => invoke<CodexHostingSummary[]>("codex_list_hostings", {});

export const codexUpdateActiveContext = (context: CodexActiveContext) =>
  invoke<null>("codex_update_active_context", { context });

/** Runs a pending plan (or a delete approval); `dismiss` true drops the approval instead. */
export const codexExecutePendingPlan = (planId: string, dismiss = false) =>
  invoke<CodexPlanExecution>("codex_execute_pending_plan", { planId, dismiss });

export const codexExecutePendingBuild = (requestId: string) =>
  invoke<CodexBuildResult>("codex_execute_pending_build", { requestId });

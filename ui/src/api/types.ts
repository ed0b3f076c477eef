/**
 * The records the back end answers and the argument records the interface
 * sends, as they travel in JSON. Written once here; every screen uses them.
 */

// ---------------------------------------------------------------------------
// Listings and transfers

/** One listing row: local, remote or inside an archive. Absent options are left out. */
export interface FileItem {
  name: string;
  /** Bytes. */
  size: number;
  /** "%Y-%m-%d %H:%M", or "—" when unknown (Bunny Storage may pass its own text). Compared as text. */
  modified: string;
  isDirectory: boolean;
  permissions?: string;
  isSymlink?: boolean;
  symlinkTarget?: string;
  resolvedPath?: string;
  /** The entry's path inside an archive (archive rows only). */
  entryPath?: string;
  /** Opaque change token of a local row, compared only for equality. */
  revision?: string;
  /** The content's SHA-256 in lower-case hexadecimal, where the server lists one (Bunny Storage). */
  checksum?: string;
  /** The plainer name this name passes for ("apple.txt" for "аррlе.txt" with Cyrillic а, р and е; "Müller.docx" for "Müllеr.docx"), where it does: only the characters that make it pass are drawn plain. */
  looksLike?: string;
  /** With `looksLike`: what makes the name pass for it. */
  lookalikeHolds?: LookalikeHolds;
}

/**
 * What makes a name pass for a plain one: each kind of character, in order,
 * with its characters: the ISO 15924 code of a script other than Latin
 * ("Cyrl"), or "wide" (full-width forms), "styled" (mathematical and other
 * styled forms), "ligature", "numeral" (roman numerals), "letter" (small
 * capitals, other phonetic letters and letters no major language writes),
 * "mark" (such as a dot above), "symbol" (drawn like a letter or digit, such
 * as the Kelvin sign) or "punctuation" (a stop, slash, low line or minus of
 * another form, drawn like ".", "/", "_" or "-").
 */
export type LookalikeHolds = Readonly<Record<string, string>>;

/** A name that passes for a plainer one: that name, and what makes it pass for it. */
export interface Lookalike {
  looksLike: string;
  holds: LookalikeHolds;
}

/** Some rows of one reading of a local folder (`fsListPage`). */
export interface FileListPage {
  /** Names the reading for the next pages. */
  listing: string;
  /** Rows of the whole listing. */
  total: number;
  rows: FileItem[];
}

export type ConflictPolicy = "overwrite" | "overwrite-older" | "skip" | "rename" | "ask";

export type TransferMode = "auto" | "binary";

/** Options of a copy, move, upload or download; always sent with all eight keys. */
export interface TransferOptions {
  mode: TransferMode;
  overwrite: ConflictPolicy;
  resume: boolean;
  preserveTimestamps: boolean;
  preservePermissions: boolean;
  followSymlinks: boolean;
  createDirs: boolean;
  verifyAfterTransfer: boolean;
  /**
   * A new file made from a local file only its owner may read takes the mode
   * new files get in a server folder other accounts may write, so that the
   * folder's members may read it, instead of being kept private there (or
   * refused where the server cannot keep it so). For this transfer only;
   * left out (false) unless the person chose it.
   */
  sharePrivateFiles?: boolean;
}

export type TransferStatus = "pending" | "transferring" | "done" | "skipped" | "error" | "cancelled";

/** Payload of `transfer-progress`. The five folder counters are null for a single file. */
export interface TransferProgress {
  transferId: string;
  fileName: string;
  /** Whole percent; a single file that grows while it moves may report more than 100. */
  progress: number;
  status: TransferStatus;
  bytesTransferred: number;
  totalBytes: number;
  currentFileName: string | null;
  currentFileBytesTransferred: number | null;
  currentFileTotalBytes: number | null;
  completedFiles: number | null;
  totalFiles: number | null;
  /** Present (true) when the current file went straight into the existing remote file instead of a staging copy. */
  inPlace?: boolean;
  /** On a failed or cancelled upload that went into the existing remote file: that file's path (neither its old content nor the new). */
  partlyOverwritten?: string;
  /** Present (true) when the current file's copy could not be given its source's modification time. */
  timeNotKept?: boolean;
  /** An upload of the current file (or the single file) declined before any byte was sent. */
  refused?: RefusedUpload;
  /** At the end of a folder upload that declined some of its files: how many. */
  refusedFiles?: number;
}

/**
 * An upload the back end declined before any byte reached the server: the
 * remote path, the folder that made it so, whether the server does not show
 * who may write that folder, and why ("privateNewFile": a new file made from
 * a private local file, which the server cannot keep private there;
 * "privateFile": a private file's new content with no file of the login's
 * own there to go into).
 */
export interface RefusedUpload {
  path: string;
  folder: string;
  unseen: boolean;
  reason: "privateNewFile" | "privateFile";
}

/** Payload of `delete-progress` (sent only for a given `deleteId`). */
/** How far the removal of a moved source has come. */
export interface MoveRemovalProgress {
  transferId: string;
  removed: number;
  total: number;
}

/** One entry of a moved remote source as it was copied, for its removal. */
export interface MovedEntry {
  path: string;
  isDirectory: boolean;
  size: number;
  modified: string;
  revision?: string;
  /** A file's content digest when it was copied. */
  digest?: string;
  /** The file's local copy, checked again before the source goes. */
  localCopy?: string;
}

/** The removal's outcome: how many entries went, and the one that stopped it. */
export interface MoveRemoval {
  removed: number;
  refused?: "changed" | "unverified";
  path?: string;
}

export interface DeleteProgress {
  deleteId: string;
  path: string;
  itemName: string;
  /** Items done so far; local deletes only. */
  completedItems?: number;
}

// ---------------------------------------------------------------------------
// Hosting profiles

export type Protocol = "ftp" | "ftps" | "sftp" | "bunnyStorage";

/** A saved connection profile. Profiles from the back end carry an empty password. */
export interface HostingConfig {
  /** A random UUID made by the interface. */
  id: string;
  name: string;
  /** Host name or address (Bunny Storage: the storage endpoint). */
  host: string;
  port: number;
  /** User name (Bunny Storage: the storage zone name). */
  username: string;
  /** Empty in every profile the back end answers; as typed only when saving. */
  password: string;
  protocol: Protocol;
  useTls: boolean;
  sshKeyPath: string | null;
  storageZoneName: string | null;
  pullZoneUrl: string | null;
}

// ---------------------------------------------------------------------------
// Local files

export type VolumeKind = "internal" | "external" | "disk-image";

export interface VolumeInfo {
  name: string;
  /** Mount point. */
  path: string;
  kind: VolumeKind;
  isRemovable: boolean;
  totalBytes: number;
  freeBytes: number;
}

export type CloudStorageProvider = "onedrive" | "google-drive" | "dropbox" | "box" | "pcloud" | "cloud" | "icloud";

export interface CloudStorageInfo {
  name: string;
  path: string;
  provider: CloudStorageProvider;
}

/** One entry of a move manifest. */
export interface MoveManifestEntry {
  directory: boolean;
  /** Lower-case hexadecimal SHA-256 of a file's content; "" for a folder. */
  digest: string;
  /** Device, inode (and for files modification time) of the entry. */
  identity: string;
}

/** Relative path ("" for the item itself) to its entry, exactly as `fs_move_manifest` answers. */
export type MoveManifest = Record<string, MoveManifestEntry>;

/** The search options the interface sends (the size bounds are never sent). */
export interface SearchOptions {
  namePattern: string;
  /** Left out when the field is empty. */
  contentPattern?: string;
  recursive: boolean;
  caseSensitive: boolean;
  showHidden: boolean;
}

export interface SearchResult {
  path: string;
  name: string;
  size: number;
  /** Local time "%Y-%m-%d %H:%M", or "" when unknown. */
  modified: string;
  isDirectory: boolean;
  isSymlink: boolean;
  /** The matching line of a content search; null for name-only searches. */
  matchLine: string | null;
}

export interface SearchResponse {
  /** At most 1000 hits, in walk order. */
  results: SearchResult[];
  /** A 1001st hit was found; the search stopped there. */
  limited: boolean;
  /** Entries not examined because of an error. */
  skipped: number;
  firstError: string | null;
}

export type FileContentType = "text" | "binary" | "image" | "pdf";

export interface FileContent {
  /** The text for "text"; empty for every other type. */
  content: string;
  fileType: FileContentType;
  /** Total size in bytes. */
  size: number;
  /** "UTF-8" for text, "—" otherwise. */
  encoding: string;
  totalLines: number;
  truncated: boolean;
  /** A data URL for a whole image or PDF; null otherwise. */
  previewDataUrl: string | null;
}

export interface HexLine {
  offset: number;
  /** Two upper-case hex digits per byte, separated by blanks. */
  hex: string;
  ascii: string;
}

/** One member of an archive's whole catalogue. */
export interface ArchiveEntry {
  name: string;
  size: number;
  isDirectory: boolean;
  /** "YYYY-MM-DD HH:MM", or "" when unknown. */
  modified: string;
}

export interface EditableText {
  content: string;
  /** Opaque version, sent back as `expectedVersion` when saving. */
  version: string;
}

// ---------------------------------------------------------------------------
// Updates

export interface UpdaterStatus {
  configured: boolean;
  currentVersion: string;
  endpoint: string;
}

export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

/** Payload of `updater-install-event`. */
export type InstallEvent =
  | { event: "started"; data: { contentLength: number | null } }
  | { event: "progress"; data: { chunkLength: number } }
  | { event: "finished" };

// ---------------------------------------------------------------------------
// Native interface

export type NativeContextMenuItem =
  | { kind: "action"; action: string; label: string; shortcut?: string | null; enabled: boolean }
  | { kind: "separator" }
  | { kind: "submenu"; label: string; items: NativeContextMenuItem[] };

export interface NativeContextMenuPayload {
  /** Chosen by the interface (a random UUID); must not contain ":". */
  id: string;
  items: NativeContextMenuItem[];
  /** Position in the window's logical coordinates. */
  x: number;
  y: number;
}

/** Payload of `quarn-context-menu-action`. */
export type { ContextMenuActionPayload } from "@/shell";

export type LocalOpenAction = "open" | "reveal" | "vsCode" | "chooseApplication";

// ---------------------------------------------------------------------------
// AI assistant

export interface AiSettings {
  provider: string;
  model: string;
  baseUrl: string | null;
  apiKeyConfigured: boolean;
}

export interface SaveAiSettings {
  provider: string;
  model: string;
  /** Null for the provider's default base. */
  baseUrl: string | null;
  /** Null keeps the stored key. */
  apiKey: string | null;
}

export interface AiPromptRequest {
  task: string;
  content: string;
}

export interface AiPromptResponse {
  output: string;
}

// ---------------------------------------------------------------------------
// Codex bridge

export interface CodexBridgeSettings {
  enabled: boolean;
  port: number;
  running: boolean;
  sessionToken: string | null;
}

/** What `codex_save_bridge_settings` is sent. */
export interface CodexBridgeSettingsInput {
  enabled: boolean;
  port: number;
}

export type CodexConnectorStatusWord =
  | "ready"
  | "notInstalled"
  | "needsRepair"
  | "needsConfig"
  | "needsBridge"
  | "missingNode"
  | "mcpFailed";

export interface CodexConnectorStatus {
  installed: boolean;
  configured: boolean;
  bridgeRunning: boolean;
  bridgeReachable: boolean;
  bridgeUrl: string;
  pluginPath: string;
  marketplacePath: string;
  configPath: string;
  status: CodexConnectorStatusWord;
  message: string;
  pluginManifestExists: boolean;
  mcpConfigExists: boolean;
  mcpServerExists: boolean;
  marketplaceValid: boolean;
  marketplaceEntryExists: boolean;
  marketplaceSourceValid: boolean;
  mcpConfigValid: boolean;
  mcpCommand: string | null;
  mcpServerScriptPath: string | null;
  mcpSmokeOk: boolean;
  mcpSmokeMessage: string | null;
  connectorConfigValid: boolean;
  nodeAvailable: boolean;
  nodeCommand: string | null;
  /** Why the bridge did not start (another program on its port, say); null while it runs or when it was not asked to. */
  bridgeError?: string | null;
  /** Whether the installed MCP server script is the one this build of Quarn ships (one from another build needs repair). */
  mcpServerCurrent?: boolean;
}

/** A saved profile without credentials. */
export interface CodexHostingSummary {
  id: string;
  name: string;
  host: string;
  port: number;
  protocol: Protocol;
  username: string;
  storageZoneName?: string;
  pullZoneUrl?: string;
}

/** The interface's report of its panels. */
export interface CodexActiveContext {
  activeLocalPath: string | null;
  activeRemotePath: string | null;
  activeHostingId: string | null;
  /** Local folders of the left and right panels, in that order (zero to two). */
  localRoots: string[];
}

export type CodexPlanKind = "upload" | "syncLocalToRemote" | "syncRemoteToLocal";

/** A plan's change report. */
export interface CodexChangeReport {
  actionCounts: Record<string, number>;
  destructiveActions: number;
  executed: boolean;
  kind: CodexPlanKind;
  planId: string;
  risks: string[];
  rollbackRecommendation: string;
  totalActions: number;
  totalBytes: number;
}

/** One step of an agent's plan, as the plan-pending event lists it. */
export interface CodexPlanAction {
  actionType: string;
  localPath: string | null;
  remotePath: string | null;
  size: number | null;
  destructive: boolean;
  reason?: string;
}

/** Payload of `quarn-codex-plan-pending`. */
export interface CodexPlanPending {
  planId: string;
  kind: CodexPlanKind;
  hostingId: string | null;
  localBasePath: string | null;
  remoteBasePath: string | null;
  report: CodexChangeReport;
  /** Every action that changes something, in plan order (equal files left out). */
  actions?: CodexPlanAction[];
  /** How many more such actions the plan holds (0: all are listed). */
  actionsNotListed?: number;
  /** Each name of the plan that looks like another, with what tells it apart ("Cyrillic, Latin: U+0441"). */
  lookalikeNames?: Record<string, string>;
  /** Each name of the plan that passes for a plain ASCII one, as `uiLookalikeNames` answers it. */
  lookalikes?: Record<string, Lookalike>;
  /** The hosting's saved name when the plan was made. */
  hostingName?: string | null;
  /** Where its session was connected then, "user@host:port". */
  hostingAddress?: string | null;
}

/** Payload of `quarn-codex-build-pending`. */
export interface CodexBuildPending {
  requestId: string;
  command: string;
  workingDir: string;
}

export interface CodexPlanActionError {
  actionType: string;
  localPath: string | null;
  remotePath: string | null;
  error: string;
}

/**
 * The answer of `codex_execute_pending_plan`: a dismissal ("cancelled"), the
 * run's result ("done" or "partial"), or a first run that asks for a separate
 * delete approval ("requiresDeleteConfirmation", with the delete keys).
 */
export interface CodexPlanExecution {
  status: "done" | "partial" | "cancelled" | "requiresDeleteConfirmation";
  executedActions: number;
  failedActions: number;
  errors: CodexPlanActionError[];
  planId?: string;
  executed?: boolean;
  skippedActions?: number;
  changeReport?: CodexChangeReport;
  deletePaths?: string[];
  /** Risk lines of the names to delete that look alike. */
  deleteRisks?: string[];
  deleteSide?: "local" | "remote";
  hostingId?: string | null;
  /** The hosting's saved name and "user@host:port" of the plan's session, with a delete approval. */
  hostingName?: string | null;
  hostingAddress?: string | null;
  deleteApprovalId?: string;
  /** What the run left behind that is worth knowing (a staging folder it could not remove). */
  notes?: string[];
  /** The deletions could not be offered for approval (the finished transfers stand). */
  deleteApprovalError?: string;
}

/** The answer of `codex_execute_pending_build`. */
export interface CodexBuildResult {
  command: string;
  /** Null when the process was ended by a signal. */
  exitCode: number | null;
  requestId: string;
  status: "done" | "error";
  stderr: string;
  stdout: string;
  workingDir: string;
}

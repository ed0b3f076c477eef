import type { LegalSection } from "./LegalTextDialog";

/** The three documents behind the About dialog's links. */
export type LegalDocument = "eula" | "terms" | "privacy";

export const legalDocuments: Record<LegalDocument, LegalSection[]> = {
  eula: [
    {
      heading: "Licence",
      paragraphs: [
        "Quarn is open-source software. You may use, copy, modify and share it, also for commercial work, as long as this notice and the licence text travel with every copy.",
        "The program is provided as it is, without warranty of any kind. The authors are not liable for any claim, damage or other liability arising from its use.",
      ],
    },
    {
      heading: "Components",
      paragraphs: [
        "Quarn is built on open-source libraries, among them OpenSSL, libssh, libcurl, zlib, zstd, Boost, nlohmann-json, WebKitGTK, React and Radix UI. Each keeps its own licence, which you find with your system's packages.",
      ],
    },
    {
      heading: "Your files",
      paragraphs: ["Nothing in this licence gives anyone a right to the files you open, transfer or edit with Quarn."],
    },
  ],
  terms: [
    {
      heading: "What support covers",
      paragraphs: [
        "Support covers the current release of Quarn on the systems it is published for: installing it, connecting to your servers and the features described in its documentation.",
      ],
    },
    {
      heading: "How to ask",
      paragraphs: [
        "Describe what you did, what you expected and what happened, with the exact text of any error. Never send passwords, keys or session tokens: nobody will ever ask you for them.",
      ],
    },
    {
      heading: "Updates",
      paragraphs: [
        "Updates are published as signed packages. The application checks the signature before it installs anything and refuses a package that does not carry a valid one.",
      ],
    },
  ],
  privacy: [
    {
      heading: "What stays on your computer",
      paragraphs: [
        "Server profiles, settings and the bridge's audit log are kept in your own data folder. Passwords, access keys and API keys are kept in the system keyring and are never written to a file.",
      ],
    },
    {
      heading: "What leaves it",
      paragraphs: [
        "Quarn connects only to the servers you configure, to the AI provider you choose when you use an AI feature, and to the update feed when you check for updates. It sends no usage data.",
        "The local bridge for coding agents listens on 127.0.0.1 only and answers only callers that present its session token.",
      ],
    },
  ],
};

import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { setShellTransportForTests } from "@/shell";
import { FakeShell } from "@/test/fakeShell";

import { invokeWithHostTrust } from "./hostTrust";

const FINGERPRINT = `SHA256:${"AbCd+/09".repeat(5)}xyz`; // 43 base64 characters after the prefix
const MARKER = `QUARN_SSH_UNKNOWN ${FINGERPRINT}`;
const ARGS = { hostingId: "h1", host: "sftp.example.test", port: 2222, username: "ann", password: "", sshKeyPath: null };

let shell: FakeShell;

beforeEach(() => {
  document.documentElement.lang = "en";
  shell = new FakeShell().install();
});

afterEach(() => setShellTransportForTests(null));

/** Answers the calls in turn: a string rejects with it, anything else resolves. */
function answers(...replies: unknown[]) {
  shell.answer = () => {
    const reply = replies.shift();
    if (typeof reply === "string") throw reply;
    return reply;
  };
}

describe("invokeWithHostTrust", () => {
  it("passes a first success through without a prompt", async () => {
    answers(null);
    await expect(invokeWithHostTrust("sftp_connect", ARGS)).resolves.toBeNull();
    expect(shell.calls).toEqual([{ cmd: "sftp_connect", args: ARGS }]);
    expect(shell.confirms).toEqual([]);
  });

  it.each([
    ["a 42-character fingerprint", `QUARN_SSH_UNKNOWN SHA256:${"A".repeat(42)}`],
    ["a 44-character fingerprint", `QUARN_SSH_UNKNOWN SHA256:${"A".repeat(44)}`],
    ["a character outside base64", `QUARN_SSH_UNKNOWN SHA256:${"A".repeat(42)}-`],
    ["a padding character", `QUARN_SSH_UNKNOWN SHA256:${"A".repeat(42)}=`],
    ["text before the marker", `SSH handshake failed: ${MARKER}`],
    ["a line break after the marker", `${MARKER}\n`],
    ["two blanks", `QUARN_SSH_UNKNOWN  ${FINGERPRINT}`],
    ["another hash name", `QUARN_SSH_UNKNOWN MD5:${"A".repeat(43)}`],
    ["an ordinary failure", "SSH auth failed: Authentication failed"],
  ])("passes a failure with %s on unchanged, without a prompt", async (_, text) => {
    answers(text);
    await expect(invokeWithHostTrust("sftp_connect", ARGS)).rejects.toBe(text);
    expect(shell.confirms).toEqual([]);
    expect(shell.calls).toHaveLength(1);
  });

  it("asks once and repeats the call once with the approved fingerprint", async () => {
    answers(MARKER, null);
    shell.confirmAnswers.push(true);
    await expect(invokeWithHostTrust("sftp_test_connection", ARGS)).resolves.toBeNull();
    expect(shell.confirms).toEqual([
      {
        message:
          "Verify this fingerprint with your server administrator before trusting this host.\n\n" +
          `sftp.example.test:2222\n${FINGERPRINT}`,
        options: { title: "SFTP", kind: "warning", okLabel: "Continue", cancelLabel: "Cancel" },
      },
    ]);
    expect(shell.calls).toEqual([
      { cmd: "sftp_test_connection", args: ARGS },
      { cmd: "sftp_test_connection", args: { ...ARGS, approvedFingerprint: FINGERPRINT } },
    ]);
  });

  it("does not ask again when the repeated call meets an unknown key once more", async () => {
    const other = `QUARN_SSH_UNKNOWN SHA256:${"B".repeat(43)}`;
    answers(MARKER, other);
    shell.confirmAnswers.push(true, true);
    await expect(invokeWithHostTrust("sftp_connect", ARGS)).rejects.toBe(other);
    expect(shell.confirms).toHaveLength(1);
    expect(shell.calls).toHaveLength(2);
  });

  it("passes the repeated call's own failure on", async () => {
    answers(MARKER, "SSH auth failed: wrong password");
    shell.confirmAnswers.push(true);
    await expect(invokeWithHostTrust("sftp_connect", ARGS)).rejects.toBe("SSH auth failed: wrong password");
  });

  it.each([
    ["en", "SSH host trust was declined.", "Verify this fingerprint", "Continue"],
    ["pl", "Odrzucono zaufanie do hosta SSH.", "Zanim zaufasz temu hostowi", "Kontynuuj"],
    ["cs", "Důvěra k SSH hostiteli byla odmítnuta.", "Než tomuto hostiteli", "Pokračovat"],
    ["fr", "SSH host trust was declined.", "Verify this fingerprint", "Continue"],
    ["", "SSH host trust was declined.", "Verify this fingerprint", "Continue"],
  ])("with the document language %j a declined prompt rejects in that language", async (lang, declined, prompt, ok) => {
    document.documentElement.lang = lang;
    answers(MARKER);
    shell.confirmAnswers.push(false);
    const failure = await invokeWithHostTrust("sftp_connect", ARGS).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect(String(failure)).toBe(`Error: ${declined}`);
    expect(shell.confirms[0]?.message.startsWith(prompt)).toBe(true);
    expect(shell.confirms[0]?.options.okLabel).toBe(ok);
    expect(shell.calls).toHaveLength(1);
  });

  it("recognises the marker in an error object's message as well", async () => {
    shell.answer = (call) => {
      if (!("approvedFingerprint" in call.args)) throw new Error(MARKER);
      return "connected";
    };
    shell.confirmAnswers.push(true);
    await expect(invokeWithHostTrust("sftp_connect", ARGS)).resolves.toBe("connected");
  });
});

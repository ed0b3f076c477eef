import type { PageRequest } from "./types";

type Handler = (request: PageRequest) => void;

let handler: Handler | null = null;
const waiting: PageRequest[] = [];

/**
 * Installs the page's answerer of page-level requests (confirmation boxes,
 * pickers and context menus in the loopback host). Requests made before a
 * handler is installed wait for it. Pass null to remove it.
 */
export function setPageRequestHandler(next: Handler | null): void {
  handler = next;
  if (!handler) return;
  while (waiting.length > 0) {
    const request = waiting.shift();
    if (request) handler(request);
  }
}

export function postPageRequest(request: PageRequest): void {
  if (handler) handler(request);
  else waiting.push(request);
}

import { useEffect, useLayoutEffect, useRef, useState } from "react";

import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { focusOpener, returnFocus } from "@/lib/dialogFocus";
import { type PageMenuItem, type PageRequest, setPageRequestHandler } from "@/shell";

/**
 * Answers the shell's questions inside the page when there is no native
 * shell (the loopback host): a confirmation box, a path prompt in place of
 * the picker, and the context menu.
 */
export function PageRequestHost() {
  const [queue, setQueue] = useState<{ seq: number; request: PageRequest }[]>([]);
  const nextSeq = useRef(0);
  useEffect(() => {
    setPageRequestHandler((request) => setQueue((q) => [...q, { seq: nextSeq.current++, request }]));
    return () => setPageRequestHandler(null);
  }, []);
  const head = queue[0];
  const done = () => setQueue((q) => q.slice(1));
  if (!head) return null;
  const { seq, request } = head;
  switch (request.kind) {
    case "confirm":
      return <ConfirmRequest key={seq} request={request} done={done} />;
    case "open":
      return <OpenRequest key={seq} request={request} done={done} />;
    case "contextMenu":
      return <ContextMenuRequest key={seq} request={request} done={done} />;
  }
}

/** Wraps an answer so that only the first call counts (a button press also closes the dialog). */
function useAnswerOnce<T>(answer: (value: T) => void, done: () => void): (value: T) => void {
  const answered = useRef(false);
  return (value: T) => {
    if (answered.current) return;
    answered.current = true;
    answer(value);
    done();
  };
}

function ConfirmRequest({ request, done }: { request: Extract<PageRequest, { kind: "confirm" }>; done: () => void }) {
  const answer = useAnswerOnce(request.resolve, done);
  return (
    <AlertDialog open onOpenChange={(open) => !open && answer(false)}>
      <AlertDialogContent data-testid="page-confirm">
        <AlertDialogHeader>
          <AlertDialogTitle>{request.options.title ?? "Quarn"}</AlertDialogTitle>
          <AlertDialogDescription className="whitespace-pre-wrap">{request.message}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel onClick={() => answer(false)}>{request.options.cancelLabel ?? "Cancel"}</AlertDialogCancel>
          <AlertDialogAction onClick={() => answer(true)}>{request.options.okLabel ?? "OK"}</AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}

function OpenRequest({ request, done }: { request: Extract<PageRequest, { kind: "open" }>; done: () => void }) {
  const [path, setPath] = useState(request.options.defaultPath ?? "");
  const answer = useAnswerOnce((result: string | null) => {
    request.resolve(result === null ? null : request.options.multiple ? [result] : result);
  }, done);
  return (
    <Dialog open onOpenChange={(open) => !open && answer(null)}>
      <DialogContent data-testid="page-open">
        <DialogHeader>
          <DialogTitle>{request.options.title ?? (request.options.directory ? "Choose a folder" : "Choose a file")}</DialogTitle>
          <DialogDescription>Type the full path.</DialogDescription>
        </DialogHeader>
        <form
          className="grid gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (path.trim()) answer(path.trim());
          }}
        >
          <Label htmlFor="page-open-path">Path</Label>
          <Input id="page-open-path" className="font-mono-file" value={path} onChange={(e) => setPath(e.target.value)} autoFocus />
          <DialogFooter className="mt-2">
            <Button type="button" variant="outline" onClick={() => answer(null)}>
              Cancel
            </Button>
            <Button type="submit" disabled={!path.trim()}>
              Choose
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

function ContextMenuRequest({
  request,
  done,
}: {
  request: Extract<PageRequest, { kind: "contextMenu" }>;
  done: () => void;
}) {
  const choose = useAnswerOnce(request.choose, done);
  // The focus stays where it was while the menu is open, and comes back
  // there when it closes where nothing else took it meanwhile (a dialog the
  // chosen entry opened takes it itself).
  const layer = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const opener = focusOpener();
    const drawn = layer.current;
    return () => {
      const active = document.activeElement;
      if (active === null || active === document.body || !active.isConnected || drawn?.contains(active)) returnFocus(opener);
    };
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && choose(null);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
  // A menu asked for near the window's right or bottom edge opens where it fits, as a native one does.
  const box = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ left: request.x, top: request.y });
  useLayoutEffect(() => {
    const menu = box.current;
    if (!menu) return;
    const margin = 4;
    const left = Math.max(0, Math.min(request.x, window.innerWidth - menu.offsetWidth - margin));
    const top = Math.max(0, Math.min(request.y, window.innerHeight - menu.offsetHeight - margin));
    setPosition({ left, top });
  }, [request.x, request.y]);
  return (
    <div ref={layer} className="fixed inset-0 z-50" onMouseDown={() => choose(null)} onContextMenu={(e) => e.preventDefault()}>
      <div
        ref={box}
        role="menu"
        data-testid="page-context-menu"
        data-menu-id={request.menu.id}
        className="absolute min-w-[12rem] rounded-md border bg-popover p-1 text-popover-foreground shadow-md animate-in fade-in-0 zoom-in-95"
        style={position}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <MenuItems items={request.menu.items} choose={choose} />
      </div>
    </div>
  );
}

function MenuItems({ items, choose }: { items: PageMenuItem[]; choose: (id: string) => void }) {
  return (
    <>
      {items.map((item, index) => {
        if (item.kind === "separator") return <div key={index} role="separator" className="-mx-1 my-1 h-px bg-muted" />;
        if (item.kind === "submenu") return <Submenu key={index} label={item.label} items={item.items} choose={choose} />;
        return (
          <button
            key={index}
            type="button"
            role="menuitem"
            data-item-id={item.id}
            disabled={!item.enabled}
            className="flex w-full cursor-default items-center gap-4 rounded-sm px-2 py-1.5 text-left text-sm outline-none hover:bg-accent hover:text-accent-foreground focus:bg-accent disabled:pointer-events-none disabled:opacity-50"
            onClick={() => choose(item.id)}
          >
            {item.label}
            {item.shortcut ? <span className="ml-auto text-xs tracking-widest opacity-60">{item.shortcut}</span> : null}
          </button>
        );
      })}
    </>
  );
}

/** A submenu, opened beside its entry while hovered: downwards in the window's upper half, upwards in its lower half. */
function Submenu({ label, items, choose }: { label: string; items: PageMenuItem[]; choose: (id: string) => void }) {
  const [upwards, setUpwards] = useState(false);
  return (
    <div
      className="group relative"
      onMouseEnter={(e) => setUpwards(e.currentTarget.getBoundingClientRect().top > window.innerHeight / 2)}
    >
      <div role="menuitem" aria-haspopup="menu" className="flex cursor-default items-center rounded-sm px-2 py-1.5 text-sm group-hover:bg-accent group-hover:text-accent-foreground">
        {label}
        <span className="ml-auto pl-4 text-xs opacity-60">›</span>
      </div>
      <div
        role="menu"
        className={`absolute left-full ${upwards ? "bottom-0" : "top-0"} hidden min-w-[10rem] rounded-md border bg-popover p-1 shadow-lg group-hover:block`}
      >
        <MenuItems items={items} choose={choose} />
      </div>
    </div>
  );
}

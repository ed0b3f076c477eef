import { useEffect, useRef, useState } from "react";

import { errorText } from "@/api";

import { dataUrlBytes } from "./model";
import { openPdf, type PdfDocument } from "./pdf";

/**
 * A PDF document drawn page by page into canvases: each page is rendered when
 * it scrolls into view, at the width of the box and the screen's pixel density.
 */
export function PdfPreview({ dataUrl, title }: { dataUrl: string; title: string }) {
  const [doc, setDoc] = useState<PdfDocument | null>(null);
  const [ratio, setRatio] = useState(1.414);
  const [error, setError] = useState("");
  const scroller = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    let destroy: (() => void) | null = null;
    setDoc(null);
    setError("");
    openPdf(dataUrlBytes(dataUrl))
      .then(async (opened) => {
        destroy = opened.destroy;
        if (!live) return destroy();
        const loaded = await opened.document;
        const first = await loaded.getPage(1);
        const { width, height } = first.getViewport({ scale: 1 });
        if (!live) return;
        setRatio(height / width);
        setDoc(loaded);
      })
      .catch((failure: unknown) => live && setError(errorText(failure)));
    return () => {
      live = false;
      destroy?.();
    };
  }, [dataUrl]);

  return (
    <div
      ref={scroller}
      role="document"
      aria-label={title}
      aria-busy={!doc && !error}
      className="h-[60vh] w-full overflow-auto rounded-md border bg-muted/40 p-3"
    >
      {error ? <p className="text-sm text-destructive">{error}</p> : null}
      {doc ? (
        <div className="mx-auto flex max-w-[900px] flex-col gap-3">
          {Array.from({ length: doc.numPages }, (_, index) => (
            <PdfPageCanvas key={index} doc={doc} number={index + 1} ratio={ratio} root={scroller} />
          ))}
        </div>
      ) : null}
    </div>
  );
}

function PdfPageCanvas({
  doc,
  number,
  ratio,
  root,
}: {
  doc: PdfDocument;
  number: number;
  ratio: number;
  root: React.RefObject<HTMLDivElement | null>;
}) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [visible, setVisible] = useState(number === 1);
  const [state, setState] = useState<"waiting" | "rendered" | "failed">("waiting");

  useEffect(() => {
    if (visible || !box.current) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setVisible(true);
      },
      { root: root.current, rootMargin: "200px" },
    );
    observer.observe(box.current);
    return () => observer.disconnect();
  }, [visible, root]);

  useEffect(() => {
    if (!visible) return;
    let live = true;
    let cancel: (() => void) | null = null;
    (async () => {
      const page = await doc.getPage(number);
      const target = canvas.current;
      if (!live || !target || !box.current) return;
      const base = page.getViewport({ scale: 1 });
      const density = window.devicePixelRatio || 1;
      const viewport = page.getViewport({ scale: (box.current.clientWidth / base.width) * density });
      target.width = Math.floor(viewport.width);
      target.height = Math.floor(viewport.height);
      const task = page.render({ canvas: target, viewport });
      cancel = () => task.cancel();
      await task.promise;
      if (live) setState("rendered");
    })().catch(() => live && setState("failed"));
    return () => {
      live = false;
      cancel?.();
    };
  }, [visible, doc, number]);

  return (
    <div ref={box} className="w-full bg-white shadow-sm" style={state === "rendered" ? undefined : { aspectRatio: `1 / ${ratio}` }}>
      <canvas ref={canvas} className="block h-auto w-full" data-page={number} data-state={state} aria-hidden="true" />
    </div>
  );
}

/**
 * PDF.js, loaded on first use from the page's own origin: the library, its
 * worker and the standard fonts are bundled with the interface, so a preview
 * needs nothing from outside and no frame (WebKitGTK shows no PDF from a data
 * URL in a frame).
 */
import type * as PdfJs from "pdfjs-dist";

export type PdfDocument = PdfJs.PDFDocumentProxy;
export type PdfPage = PdfJs.PDFPageProxy;

let library: Promise<typeof PdfJs> | null = null;

export function loadPdfJs(): Promise<typeof PdfJs> {
  library ??= Promise.all([import("pdfjs-dist"), import("pdfjs-dist/build/pdf.worker.min.mjs?url")])
    .then(([pdfjs, worker]) => {
      pdfjs.GlobalWorkerOptions.workerSrc = worker.default;
      return pdfjs;
    })
    .catch((error: unknown) => {
      library = null;
      throw error;
    });
  return library;
}

/** Where the build puts PDF.js's standard fonts (see vite.config.ts), relative to the page. */
export const STANDARD_FONTS_PATH = "pdfjs/standard_fonts/";

/** Opens a document held in memory. Nothing is evaluated as script and no WebAssembly is compiled. */
export async function openPdf(data: Uint8Array): Promise<{ document: Promise<PdfDocument>; destroy: () => void }> {
  const pdfjs = await loadPdfJs();
  const task = pdfjs.getDocument({
    data,
    isEvalSupported: false,
    useWasm: false,
    enableXfa: false,
    standardFontDataUrl: new URL(STANDARD_FONTS_PATH, document.baseURI).href,
  });
  return { document: task.promise, destroy: () => void task.destroy() };
}

/** Pure rules of the quick viewer: read limits, size texts and hex offsets. */

/** Names that the back end previews as an image or a PDF (by extension, any case). */
const MEDIA_NAME = /\.(png|jpe?g|gif|webp|svg|ico|bmp|pdf)$/i;

/** At most this much of an image or a PDF is read (the whole file is needed for a preview). */
export const MEDIA_READ_LIMIT = 8 * 1024 * 1024;
/** At most this much of any other file is read as text. */
export const TEXT_READ_LIMIT = 256 * 1024;
/** The hex view shows the first kilobyte. */
export const HEX_READ_LENGTH = 1024;

/** How many bytes a text-mode read asks for, by the name it tests (entry path or file path). */
export function readLimitFor(name: string): number {
  return MEDIA_NAME.test(name) ? MEDIA_READ_LIMIT : TEXT_READ_LIMIT;
}

/** The last "/" component of a path. */
export function baseName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** A hex line's offset as eight upper-case hexadecimal digits. */
export function hexOffset(offset: number): string {
  return offset.toString(16).toUpperCase().padStart(8, "0");
}

/** The bytes of a base64 data URL (a PDF preview), without going through a fetch. */
export function dataUrlBytes(url: string): Uint8Array {
  const comma = url.indexOf(",");
  const binary = atob(comma < 0 ? url : url.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

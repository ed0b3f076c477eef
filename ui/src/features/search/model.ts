/** Pure rules of the search dialog: the options it sends and where a result lives. */
import type { SearchOptions, SearchResponse } from "@/api";

/** What the user typed and ticked; kept between openings of the dialog. */
export interface SearchFields {
  namePattern: string;
  contentPattern: string;
  subfolders: boolean;
  caseSensitive: boolean;
}

export const initialSearchFields: SearchFields = {
  namePattern: "*",
  contentPattern: "",
  subfolders: true,
  caseSensitive: false,
};

/** The options sent with a search; an empty content field sends no content pattern at all. */
export function searchOptions(fields: SearchFields, showHidden: boolean): SearchOptions {
  return {
    namePattern: fields.namePattern,
    ...(fields.contentPattern !== "" ? { contentPattern: fields.contentPattern } : {}),
    recursive: fields.subfolders,
    caseSensitive: fields.caseSensitive,
    showHidden,
  };
}

/** The folder that holds a result: its path up to the last "/", or "/" when that is empty. */
export function resultFolder(path: string): string {
  const cut = path.lastIndexOf("/");
  return cut <= 0 ? "/" : path.slice(0, cut);
}

/** The count after "Found:": the number of results, with "+" when the back end stopped at its cap. */
export function foundCount(response: Pick<SearchResponse, "results" | "limited">): string {
  return `${response.results.length}${response.limited ? "+" : ""}`;
}

/**
 * The count's text in pieces, the number apart so that it is drawn bold:
 * `counted` is the language's text for the number of results ("1 result",
 * "22 wyniki"), and the number in it becomes the shown count ("1000+").
 */
export function foundCountPieces(counted: string, response: Pick<SearchResponse, "results" | "limited">): [string, string, string] {
  const number = String(response.results.length);
  const at = counted.indexOf(number);
  if (at < 0) return ["", foundCount(response), ` ${counted}`];
  return [counted.slice(0, at), foundCount(response), counted.slice(at + number.length)];
}

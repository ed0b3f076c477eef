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

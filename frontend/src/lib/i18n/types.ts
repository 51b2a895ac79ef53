/** A text table: groups (objects) named by camelCase words, with texts as leaves. */
export interface TranslationTree {
  readonly [name: string]: string | TranslationTree;
}

/**
 * The shape of a translated table: the groups and texts of the English table, each optional, and
 * nothing else — a misspelt or invented key is a type error.
 */
export type TranslationShape<T> = {
  readonly [K in keyof T]?: T[K] extends string ? string : TranslationShape<T[K]>;
};

/** The dot-separated keys of a table's texts ("settings.language.title"); groups are not keys. */
export type TranslationKeyOf<T> = {
  [K in keyof T & string]: T[K] extends string ? K : `${K}.${TranslationKeyOf<T[K]>}`;
}[keyof T & string];

/** Values for the `{name}` markers of a text; null or undefined leaves the marker as it is. */
export type TranslationValues = Readonly<Record<string, string | number | boolean | null | undefined>>;

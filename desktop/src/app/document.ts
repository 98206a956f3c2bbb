import { baseLanguage, DEFAULT_LOCALE, directionOf, LOCALES, type Locale } from "../shared/i18n";

/** Sets the page root's language (as given, trimmed) and its direction. */
export function applyDocumentLocale(locale: string): void {
  const tag = locale.trim() || DEFAULT_LOCALE;
  const root = document.documentElement;
  root.setAttribute("lang", tag);
  root.setAttribute("dir", directionOf(tag));
}

/** Narrows the engine's language (such as ar-SA or en-US) to a language the client has texts for. */
export function pickLocale(preferred: string): Locale {
  const language = baseLanguage(preferred);
  return (LOCALES as readonly string[]).includes(language) ? (language as Locale) : DEFAULT_LOCALE;
}

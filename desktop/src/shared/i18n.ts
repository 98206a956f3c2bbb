/** The languages the client carries texts for. */
export const LOCALES = ["ar", "en"] as const;

export type Locale = (typeof LOCALES)[number];

export const DEFAULT_LOCALE: Locale = "ar";

/** The application frame's texts. The product name is a brand and stays Latin in both languages. */
export const MESSAGES = {
  "app.name": { ar: "Zelqora", en: "Zelqora" },
  "common.unknown": { ar: "خطأ غير معروف", en: "Unknown error" },
  "fatal.aria": { ar: "تعذّر عرض هذا القسم", en: "This section failed to render" },
  "fatal.title": { ar: "تعذّر عرض هذا الجزء", en: "This part of the app failed" },
  "fatal.body": { ar: "لم يُفقد شيء من بياناتك. يمكنك إعادة المحاولة، وإن تكرّر الخطأ أرسل المعرّف أدناه إلى الدعم.", en: "Nothing of yours was lost. Try again, and if it repeats send the id below to support." },
  "fatal.request": { ar: "معرّف الطلب", en: "Request id" },
  "fatal.retry": { ar: "إعادة المحاولة", en: "Try again" },
  "fatal.code": { ar: "رمز الخطأ", en: "Error code" },
  "boot.title": { ar: "جارٍ تجهيز Zelqora", en: "Preparing Zelqora" },
  "boot.checking": { ar: "جارٍ تجهيز Zelqora", en: "Preparing Zelqora" },
  "boot.ready": { ar: "جاهز للاتصال بالخادم", en: "Ready to reach the server" },
  "boot.address": { ar: "عنوان الخادم", en: "Server address" },
  "boot.unconfigured": { ar: "لم يُضبط عنوان الخادم. أضِفه في ملف الإعداد ثم أعيد التشغيل.", en: "No server address is configured. Add one to the settings file and relaunch." },
  "boot.invalid": { ar: "عنوان الخادم المكتوب غير صالح.", en: "The configured server address is not a valid URL." },
  "boot.insecure": { ar: "عنوان الخادم يجب أن يكون https لتُحمى جلسة الدخول.", en: "The server address must use https so your session stays protected." },
  "boot.nativeOnly": { ar: "هذه الواجهة تعمل داخل تطبيق سطح المكتب.", en: "This interface runs inside the desktop app." },
  "boot.configureTitle": { ar: "تهيئة الاتصال بالنظام", en: "Server Connection Setup" },
  "boot.saveAndConnect": { ar: "حفظ والاتصال", en: "Save & Connect" },
  "boot.serverUrlPlaceholder": { ar: "أدخل رابط المتجر أو الخادم", en: "Enter store or server address" },
} as const satisfies Record<string, Readonly<Record<Locale, string>>>;

export type MessageKey = keyof typeof MESSAGES;

export type Direction = "rtl" | "ltr";

const RTL_LANGUAGES: ReadonlySet<string> = new Set(["ar", "he", "fa", "ur", "ps", "ku", "sd", "yi", "dv"]);

/** "ar-SA", " AR " and "ar_SA" all give "ar"; an empty text gives "". */
export function baseLanguage(locale: string): string {
  return locale.trim().toLowerCase().split(/[-_]/)[0] ?? "";
}

function hasOwn(object: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, key);
}

export function message(key: MessageKey, locale = "ar"): string {
  const language = baseLanguage(String(locale));
  if (!hasOwn(MESSAGES, key)) return MESSAGES["common.unknown"].ar;
  const entry: Readonly<Record<string, string>> = MESSAGES[key];
  return hasOwn(entry, language) ? entry[language]! : entry.ar!;
}

interface LocaleWithTextInfo extends Intl.Locale {
  getTextInfo?: () => { direction?: string };
  textInfo?: { direction?: string };
}

/** Right to left unless the language is known to run left to right: the product's default direction. */
export function directionOf(locale: string): Direction {
  const language = baseLanguage(String(locale));
  if (language === "" || RTL_LANGUAGES.has(language)) return "rtl";
  let direction: string | undefined;
  try {
    const engineLocale = new Intl.Locale(language) as LocaleWithTextInfo;
    // Engines offer the direction either as a method (current) or as a getter (older).
    direction = (typeof engineLocale.getTextInfo === "function" ? engineLocale.getTextInfo() : engineLocale.textInfo)
      ?.direction;
  } catch {
    return "rtl";
  }
  return direction === "rtl" ? "rtl" : "ltr";
}

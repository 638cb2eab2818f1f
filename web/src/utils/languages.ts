// Display names of language codes and names, in Chinese and English.

type Label = [zh: string, en: string];

const CODES: Record<string, Label> = {
  en: ["英语", "English"],
  zh: ["中文", "Chinese"],
  yue: ["粤语", "Cantonese"],
  ja: ["日语", "Japanese"],
  ko: ["韩语", "Korean"],
  fr: ["法语", "French"],
  de: ["德语", "German"],
  es: ["西班牙语", "Spanish"],
  pt: ["葡萄牙语", "Portuguese"],
  it: ["意大利语", "Italian"],
  ru: ["俄语", "Russian"],
  uk: ["乌克兰语", "Ukrainian"],
  be: ["白俄罗斯语", "Belarusian"],
  pl: ["波兰语", "Polish"],
  cs: ["捷克语", "Czech"],
  sk: ["斯洛伐克语", "Slovak"],
  sl: ["斯洛文尼亚语", "Slovenian"],
  hr: ["克罗地亚语", "Croatian"],
  bg: ["保加利亚语", "Bulgarian"],
  mk: ["马其顿语", "Macedonian"],
  ro: ["罗马尼亚语", "Romanian"],
  hu: ["匈牙利语", "Hungarian"],
  el: ["希腊语", "Greek"],
  tr: ["土耳其语", "Turkish"],
  nl: ["荷兰语", "Dutch"],
  da: ["丹麦语", "Danish"],
  sv: ["瑞典语", "Swedish"],
  no: ["挪威语", "Norwegian"],
  nb: ["挪威语（书面）", "Norwegian Bokmål"],
  nn: ["挪威语（新诺斯克）", "Norwegian Nynorsk"],
  fi: ["芬兰语", "Finnish"],
  et: ["爱沙尼亚语", "Estonian"],
  lt: ["立陶宛语", "Lithuanian"],
  lv: ["拉脱维亚语", "Latvian"],
  mt: ["马耳他语", "Maltese"],
  ar: ["阿拉伯语", "Arabic"],
  he: ["希伯来语", "Hebrew"],
  fa: ["波斯语", "Persian"],
  hi: ["印地语", "Hindi"],
  bn: ["孟加拉语", "Bengali"],
  ta: ["泰米尔语", "Tamil"],
  ne: ["尼泊尔语", "Nepali"],
  th: ["泰语", "Thai"],
  lo: ["老挝语", "Lao"],
  km: ["高棉语", "Khmer"],
  my: ["缅甸语", "Burmese"],
  vi: ["越南语", "Vietnamese"],
  id: ["印尼语", "Indonesian"],
  ms: ["马来语", "Malay"],
  fil: ["菲律宾语", "Filipino"],
  tl: ["他加禄语", "Tagalog"],
  sw: ["斯瓦希里语", "Swahili"],
  ka: ["格鲁吉亚语", "Georgian"],
};

const NAMES: Record<string, Label> = {
  auto: ["自动", "Auto"],
  language_agnostic: ["语言无关", "Language-agnostic"],
  multilingual: ["多语言", "Multilingual"],
  nospeech: ["无语音", "No speech"],
  music: ["音乐", "Music"],
  "zh dialects": ["中文方言", "Chinese dialects"],
  chinese: CODES.zh,
  english: CODES.en,
  cantonese: CODES.yue,
  japanese: CODES.ja,
  korean: CODES.ko,
  spanish: CODES.es,
  french: CODES.fr,
  german: CODES.de,
  italian: CODES.it,
  portuguese: CODES.pt,
  russian: CODES.ru,
  ukrainian: CODES.uk,
  polish: CODES.pl,
  romanian: CODES.ro,
  greek: CODES.el,
  czech: CODES.cs,
  finnish: CODES.fi,
  hindi: CODES.hi,
  arabic: CODES.ar,
  turkish: CODES.tr,
  indonesian: CODES.id,
  dutch: CODES.nl,
  vietnamese: CODES.vi,
  thai: CODES.th,
};

const COUNT = /^(\d+\+?)\s*languages?$/;

/** The display name of a language code or name in the UI language. */
export function languageLabel(value: string | null | undefined, uiLanguage = "zh-CN"): string {
  const trimmed = (value ?? "").trim();
  if (!trimmed) return "";
  const english = uiLanguage === "en-US";
  const lower = trimmed.toLowerCase();
  const named = NAMES[lower];
  if (named) return english ? named[1] : named[0];
  const count = COUNT.exec(lower);
  if (count) return english ? `${count[1]} languages` : `${count[1]} 种语言`;
  const code = CODES[lower.split(/[-_]/)[0]];
  if (code) return english ? code[1] : code[0];
  return trimmed;
}

/** Up to 8 labels joined by " · ", then " +" and the number of the others; "—" for none. */
export function languageSummary(list: readonly string[] | null | undefined, uiLanguage = "zh-CN"): string {
  const entries = (list ?? []).filter((entry) => entry && entry.trim() !== "");
  if (entries.length === 0) return "—";
  const shown = entries.slice(0, 8).map((entry) => languageLabel(entry, uiLanguage)).join(" · ");
  return entries.length > 8 ? `${shown} +${entries.length - 8}` : shown;
}

// The trim the core applies to names and search texts: Unicode White_Space at both ends, which is
// not `String.prototype.trim`'s set (U+0085 is White_Space, U+FEFF is not).

export function trimWhiteSpace(text: string): string {
  return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

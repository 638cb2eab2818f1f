// The page's one boundary with the core and the shell.

export * from "./commands";
export * from "./events";
export * from "./host";
export type * from "./types";

export * from "./engine";
export * from "./history";
export * from "./models";
export * from "./settings";
export * from "./startup";
export * from "./ui";
export * from "./synthForm";
export * from "./voiceLibrary";

export * from "./engine";
export * from "./models";
export * from "./settings";
export * from "./startup";
export * from "./ui";

export * from "./primitives";
export * from "./groupSession";
export * from "./manager";
export * from "./envelope";
export * from "./e2ee";
export * from "./policy";
export * from "./storage";
export * from "./transport";

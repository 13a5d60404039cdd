// Block configuration forms as data, read by the configuration dialog.
export * from "./types";
export * from "./values";
export * from "./forms";
export * from "./form";
export * from "./general";
export * from "./columns";

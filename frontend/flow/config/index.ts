// Block configuration forms as data, read by the configuration dialog.
export * from "../fields/types";
export * from "../fields/values";
export * from "./forms";
export * from "./form";
export * from "./general";
export * from "./columns";

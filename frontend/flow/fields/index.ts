// Configuration fields as data: the controls a form is made of, their
// checks, and what each control shows and stores for a value. Read by the
// kinds' records (their forms) and by the configuration dialog's logic.
export * from "./types";
export * from "./values";

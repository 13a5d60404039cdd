// Export.

import { always, cmd, FOLDER_FAILURE, isSet, options, or, Params, switchField, text, type BlockKind } from "./kit";

export const EXPORT_KINDS: readonly BlockKind[] = [
  {
    kind: "structured-export",
    type: "process",
    title: "Structured Export",
    description: "Export data with custom columns",
    group: "Export",
    icon: "structured-export.svg",
    defaults: () => ({
      fileName: "exported-data.csv",
      columns: [{ name: "Column 1", selector: "", attribute: "text" }],
      rowSelector: "",
      saveLocation: "",
      includeHeaders: true,
    }),
    form: {
      fields: [
        text("fileName", "Output File Name", "exported-data.csv"),
        {
          control: "select",
          key: "fileMode",
          label: "File Mode",
          defaultValue: "create",
          options: options(["create", "Create (overwrite if exists)"], ["append", "Append (create if not exists)"]),
          help: (c) =>
            c.fileMode === "append"
              ? "Data will be appended to existing file or create new if file doesn't exist"
              : "File will be created or overwritten if it already exists",
        },
        {
          control: "folder",
          key: "saveLocation",
          label: "Save Location",
          placeholder: "Choose folder...",
          pickerTitle: "Select folder to save CSV file",
          variant: "icon",
          failureLog: FOLDER_FAILURE,
          help: (c) =>
            typeof c.saveLocation === "string" && c.saveLocation !== ""
              ? "File will be saved to selected folder"
              : "Leave empty to use default downloads folder",
        },
        text("rowSelector", "Row Selector *", "tr, .item, .product-card", "CSS selector for each row/item to extract"),
        switchField("includeHeaders", "Include column headers", true),
        { control: "columns", key: "columns", label: "Columns" },
      ],
      checks: [
        always({ rule: "notBlank", key: "rowSelector", message: "Please enter a row selector" }),
        always({ rule: "nonEmptyList", key: "columns", message: "Please add at least one column" }),
        always({
          rule: "columnsComplete",
          key: "columns",
          nameMessage: "Please enter a name for column ",
          selectorMessage: "Please enter a selector for column ",
        }),
      ],
    },
    command: (c) =>
      cmd(
        "structured_extract",
        new Params()
          .put("row_selector", or(c.rowSelector, "tr"))
          .put("columns", JSON.stringify(isSet(c.columns) ? c.columns : []))
          .put("output_file", or(c.fileName, "exported-data.csv"))
          .put("save_location", or(c.saveLocation, ""))
          .put("include_headers", c.includeHeaders !== false)
          .put("file_mode", or(c.fileMode, "create")),
      ),
  },
];

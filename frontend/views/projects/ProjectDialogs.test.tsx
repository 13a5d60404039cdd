import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, project, workspace } from "../../testing/fakeShell";
import { EditProjectDialog } from "./EditProjectDialog";
import { ImportProjectDialog } from "./ImportProjectDialog";
import { NewProjectDialog, TEMPLATES_PAGE_URL } from "./NewProjectDialog";

afterEach(() => {
  delete (window as any).webkit;
  vi.restoreAllMocks();
});

const exportDoc = {
  version: "1.0.0",
  exported_at: "2026-01-01T10:00:00Z",
  project: { name: "Shop", description: "Daily prices", color: "bg-[#42be65]" },
  blocks: [{ block_id: "navigate-1" }],
  connections: [],
};
const jsonFile = (text: string) => new File([text], "p.json", { type: "application/json" });

describe("ImportProjectDialog", () => {
  async function openImport(onImportSuccess = vi.fn(), defaultWorkspaceId: string | null = null) {
    const user = userEvent.setup();
    render(
      <ImportProjectDialog onImportSuccess={onImportSuccess} workspaces={[workspace("w1", "Research")]} defaultWorkspaceId={defaultWorkspaceId} />,
    );
    await user.click(screen.getByRole("button", { name: "Import Project" }));
    return { user, onImportSuccess, input: () => screen.getByLabelText("Select Project File") as HTMLInputElement };
  }

  it.each([
    ["not JSON", "{oops", /^Failed to parse project export file: /],
    ["not an export document", JSON.stringify({ version: "1.0.0", project: {} }), /^Failed to parse project export file: Invalid project export format$/],
  ])("a file that is %s shows the error and imports nothing", async (_what, text, message) => {
    const fb = installFakeShell();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { user, input } = await openImport();
    await user.upload(input(), jsonFile(text));
    expect(await screen.findByRole("alert")).toHaveTextContent(message);
    expect(screen.queryByTestId("import-preview")).toBeNull();
    expect(screen.getAllByRole("button", { name: "Import Project" }).at(-1)).toBeDisabled();
    expect(fb.callsOf("import_project")).toHaveLength(0);
  });

  it("previews a valid file and imports it with the store's default name and no workspace", async () => {
    const fb = installFakeShell();
    const { user, input, onImportSuccess } = await openImport();
    await user.upload(input(), jsonFile(JSON.stringify(exportDoc)));
    expect(await screen.findByTestId("import-preview")).toHaveTextContent("Shop");
    expect(screen.getByText("Daily prices")).toBeInTheDocument();
    expect(screen.getByText("Leave empty to use: Shop (Imported)")).toBeInTheDocument();
    await user.type(screen.getByLabelText("Project Name (optional)"), "   ");
    await user.click(screen.getAllByRole("button", { name: "Import Project" }).at(-1)!);
    await waitFor(() => expect(onImportSuccess).toHaveBeenCalledTimes(1));
    expect(fb.callsOf("import_project")).toEqual([{ request: { project_export: exportDoc, workspace_id: null } }]);
    expect(screen.queryByTestId("import-preview")).toBeNull();
  });

  it("a failed import shows the fixed text and keeps the document for another try", async () => {
    const fb = installFakeShell();
    fb.failures.set("import_project", "FOREIGN KEY constraint failed");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { user, input, onImportSuccess } = await openImport(vi.fn(), "w1");
    await user.upload(input(), jsonFile(JSON.stringify(exportDoc)));
    await user.type(await screen.findByLabelText("Project Name (optional)"), " Copy ");
    await user.click(screen.getAllByRole("button", { name: "Import Project" }).at(-1)!);
    expect(await screen.findByRole("alert")).toHaveTextContent(/^Failed to import project$/);
    expect(screen.getByTestId("import-preview")).toBeInTheDocument();
    expect(fb.callsOf("import_project")[0].request).toMatchObject({ new_project_name: "Copy", workspace_id: "w1" });
    expect(onImportSuccess).not.toHaveBeenCalled();
  });
});

describe("NewProjectDialog", () => {
  it("creates with the trimmed name, the chosen colour and no workspace; Back keeps the fields", async () => {
    installFakeShell();
    const user = userEvent.setup();
    const onCreate = vi.fn();
    render(
      <NewProjectDialog onProjectCreate={onCreate}>
        <button>New</button>
      </NewProjectDialog>,
    );
    await user.click(screen.getByRole("button", { name: "New" }));
    await user.click(screen.getByRole("button", { name: /Blank Project/ }));
    const create = screen.getByRole("button", { name: "Create Project" });
    await user.type(screen.getByLabelText("Project Name"), "   ");
    expect(create).toBeDisabled();
    await user.type(screen.getByLabelText("Project Name"), " Prices ");
    await user.click(screen.getByRole("button", { name: "Select color [#a56eff]" }));
    await user.click(screen.getByRole("button", { name: "Back" }));
    await user.click(screen.getByRole("button", { name: /Blank Project/ }));
    expect(screen.getByLabelText("Project Name")).toHaveValue("    Prices ");
    await user.click(screen.getByRole("button", { name: "Create Project" }));
    expect(onCreate).toHaveBeenCalledWith("Prices", "bg-[#a56eff]", null);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opened again right after creating, it starts anew rather than on the last project's form", async () => {
    installFakeShell();
    const user = userEvent.setup();
    const onCreate = vi.fn();
    render(
      <NewProjectDialog onProjectCreate={onCreate}>
        <button>New</button>
      </NewProjectDialog>,
    );
    await user.click(screen.getByRole("button", { name: "New" }));
    await user.click(screen.getByRole("button", { name: /Blank Project/ }));
    await user.type(screen.getByLabelText("Project Name"), "Alpha");
    await user.click(screen.getByRole("button", { name: "Create Project" }));
    // Well within the 300 ms the closing animation is given.
    await user.click(screen.getByRole("button", { name: "New" }));
    await user.click(await screen.findByRole("button", { name: /Blank Project/ }));
    expect(screen.getByLabelText("Project Name")).toHaveValue("");
    expect(onCreate).toHaveBeenCalledTimes(1);
  });

  it("opens the templates page itself when the back end cannot", async () => {
    const fb = installFakeShell();
    fb.failures.set("open_templates_url", "Failed to open URL: No such file or directory");
    vi.spyOn(console, "error").mockImplementation(() => {});
    const opened = vi.spyOn(window, "open").mockImplementation(() => null);
    const user = userEvent.setup();
    render(
      <NewProjectDialog onProjectCreate={vi.fn()}>
        <button>New</button>
      </NewProjectDialog>,
    );
    await user.click(screen.getByRole("button", { name: "New" }));
    await user.click(screen.getByRole("button", { name: /Browse Template/ }));
    await waitFor(() => expect(opened).toHaveBeenCalledWith(TEMPLATES_PAGE_URL, "_blank"));
    expect(fb.callsOf("open_templates_url")).toEqual([{}]);
    expect(screen.getByText("Create New Project")).toBeInTheDocument();
  });
});

describe("EditProjectDialog", () => {
  it("saves trimmed values and puts the fields back on cancel", async () => {
    const user = userEvent.setup();
    const onUpdate = vi.fn();
    const onOpenChange = vi.fn();
    const p = { ...project("p1", "Prices", null), status: "archived" as const };
    render(<EditProjectDialog isOpen onOpenChange={onOpenChange} project={p} onProjectUpdate={onUpdate} />);
    expect(screen.getByText('Update the details for "Prices".')).toBeInTheDocument();
    const name = screen.getByLabelText("Project Name");
    await user.clear(name);
    await user.type(name, "  ");
    expect(screen.getByRole("button", { name: "Save Changes" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(name).toHaveValue("Prices");
    await user.type(name, " 2 ");
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    expect(onUpdate).toHaveBeenCalledWith("p1", { name: "Prices 2", color: "bg-[#4589ff]", status: "archived" });
    expect(onOpenChange).toHaveBeenLastCalledWith(false);
  });
});

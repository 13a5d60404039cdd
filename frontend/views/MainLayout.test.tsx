import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, project, workspace, type FakeShell } from "../testing/fakeShell";
import { MainLayout } from "./MainLayout";
import { ProjectProvider } from "./ProjectContext";

function renderApp() {
  const user = userEvent.setup();
  render(
    <ProjectProvider>
      <MainLayout />
    </ProjectProvider>,
  );
  return user;
}

const title = () => screen.getByRole("heading", { level: 1 });
const statusLine = () => screen.getByTestId("status-line").textContent;
const sidebarState = () => document.querySelector('[data-slot="sidebar"]')!.getAttribute("data-state");

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete (window as any).webkit;
  vi.restoreAllMocks();
});

describe("header", () => {
  it("with no projects shows the product name and only the Browser button", async () => {
    const fb = installFakeShell();
    renderApp();
    await waitFor(() => expect(fb.callsOf("get_all_projects")).toHaveLength(1));
    expect(title()).toHaveTextContent("Quenvart");
    expect(statusLine()).toBe("• No project selected");
    expect(screen.getByRole("button", { name: "Browser" })).toBeInTheDocument();
    for (const name of ["Edit", "History", "Delete"]) expect(screen.queryByRole("button", { name })).toBeNull();
  });

  it("names the workspace after the missing project, and the stored status as is", async () => {
    installFakeShell({ workspaces: [workspace("w1", "Research")], projects: [{ ...project("p1", "Jobs", null), status: "archived" }] });
    localStorage.setItem("activeWorkspaceId", "w1");
    const user = renderApp();
    await waitFor(() => expect(title()).toHaveTextContent("Jobs"));
    expect(statusLine()).toBe("• Status: archived");
    await user.click(screen.getByRole("button", { name: /^Research/ }));
    expect(title()).toHaveTextContent("Quenvart");
    expect(statusLine()).toBe("• No project selected • Workspace: Research");
  });

  it("Delete removes the active project at once, without asking", async () => {
    const fb = installFakeShell({ projects: [project("p1", "Old", null), project("p2", "New", null)] });
    const confirm = vi.spyOn(window, "confirm");
    const user = renderApp();
    await waitFor(() => expect(title()).toHaveTextContent("New"));
    await user.click(screen.getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(title()).toHaveTextContent("Quenvart"));
    expect(confirm).not.toHaveBeenCalled();
    expect(fb.projects.map((p) => p.id)).toEqual(["p1"]);
    expect(localStorage.getItem("activeProjectId")).toBe("");
    expect(screen.queryByRole("button", { name: "History" })).toBeNull();
  });

  it("renaming in the edit dialog changes the title after the reload", async () => {
    const fb = installFakeShell({ projects: [project("p1", "Prices", null)] });
    const user = renderApp();
    await waitFor(() => expect(title()).toHaveTextContent("Prices"));
    await user.click(screen.getByRole("button", { name: "Edit" }));
    const name = screen.getByLabelText("Project Name");
    await user.clear(name);
    await user.type(name, "Prices 2");
    await user.click(screen.getByRole("button", { name: "Save Changes" }));
    await waitFor(() => expect(title()).toHaveTextContent("Prices 2"));
    expect(fb.callsOf("update_project")).toEqual([{ id: "p1", request: { name: "Prices 2", color: "bg-[#4589ff]", status: "active" } }]);
  });

  it("Ctrl+B toggles the sidebar, also from a text field", async () => {
    installFakeShell();
    const user = renderApp();
    expect(sidebarState()).toBe("expanded");
    await user.keyboard("{Control>}b{/Control}");
    expect(sidebarState()).toBe("collapsed");
    await user.click(screen.getByRole("button", { name: "Toggle Sidebar" }));
    expect(sidebarState()).toBe("expanded");
    await user.click(screen.getByRole("button", { name: "New Workspace" }));
    await user.click(screen.getByLabelText("Workspace Name"));
    await user.keyboard("{Control>}b{/Control}");
    expect(sidebarState()).toBe("collapsed");
    expect(screen.getByLabelText("Workspace Name")).toHaveValue("");
  });
});

describe("sidebar", () => {
  let fb: FakeShell;
  const openProjectMenu = async (user: ReturnType<typeof userEvent.setup>, name: string) => {
    await user.click(screen.getByRole("button", { name: `Project actions for ${name}` }));
    return screen.getByRole("menu");
  };

  it("creates a project, sets it active and selects it", async () => {
    fb = installFakeShell({ workspaces: [workspace("w1", "Research")] });
    const user = renderApp();
    await waitFor(() => expect(fb.callsOf("get_all_projects")).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "New" }));
    await user.click(screen.getByRole("button", { name: /Blank Project/ }));
    await user.type(screen.getByLabelText("Project Name"), "Prices");
    await user.click(screen.getByRole("button", { name: "Create Project" }));
    await waitFor(() => expect(title()).toHaveTextContent("Prices"));
    expect(statusLine()).toBe("• Status: active");
    const created = fb.projects[0];
    expect(fb.callsOf("create_project")).toEqual([{ request: { name: "Prices", color: "bg-[#4589ff]", workspace_id: null } }]);
    expect(fb.callsOf("update_project")).toEqual([{ id: created.id, request: { status: "active" } }]);
    expect(localStorage.getItem("activeProjectId")).toBe(created.id);
  });

  it("counts projects per workspace without a singular form", async () => {
    installFakeShell({ workspaces: [workspace("w1", "Research")], projects: [project("p1", "A", "w1")] });
    renderApp();
    const row = await screen.findByRole("button", { name: /^Research/ });
    await waitFor(() => expect(row).toHaveTextContent("1 projects"));
  });

  it.each([
    ["a failed command", (f: FakeShell) => f.failures.set("export_project", "database is locked"), "Failed to export project: Unknown error"],
    ["no document", (f: FakeShell) => (f.handlers.export_project = () => null), "Failed to export project"],
  ])("export with %s alerts the fixed text", async (_what, stage, text) => {
    fb = installFakeShell({ projects: [project("p1", "Prices", null)] });
    stage(fb);
    vi.spyOn(console, "error").mockImplementation(() => {});
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const user = renderApp();
    await screen.findByRole("button", { name: "Project actions for Prices" });
    const menu = await openProjectMenu(user, "Prices");
    await user.click(within(menu).getByRole("menuitem", { name: "Export Project" }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith(text));
  });

  it("deletes a project after the confirmation and leaves none active", async () => {
    fb = installFakeShell({ projects: [project("p1", "Old", null), project("p2", "Prices", null)] });
    const user = renderApp();
    await waitFor(() => expect(title()).toHaveTextContent("Prices"));
    const menu = await openProjectMenu(user, "Prices");
    await user.click(within(menu).getByRole("menuitem", { name: "Delete Project" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog).toHaveTextContent('This will permanently delete "Prices". This action cannot be undone.');
    await user.click(within(dialog).getByRole("button", { name: "Delete project" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(fb.projects.map((p) => p.id)).toEqual(["p1"]);
    expect(title()).toHaveTextContent("Quenvart");
  });

  it("keeps a workspace's projects when asked and shows them as standalone", async () => {
    fb = installFakeShell({ workspaces: [workspace("w1", "Research")], projects: [project("p1", "A", "w1")] });
    const user = renderApp();
    await waitFor(() => expect(statusLine()).toContain("Workspace: Research"));
    await user.click(screen.getByRole("button", { name: "Workspace actions for Research" }));
    await user.click(within(screen.getByRole("menu")).getByRole("menuitem", { name: "Delete Workspace" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog).toHaveTextContent('Choose what should happen to projects inside "Research".');
    await user.click(within(dialog).getByRole("button", { name: "Keep projects" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(fb.callsOf("delete_workspace")).toEqual([{ id: "w1", deleteProjects: false }]);
    expect(statusLine()).toBe("• Status: active");
    expect(screen.getByText("Standalone Projects", { selector: "div" })).toBeInTheDocument();
  });

  it("the workspace dialog refuses a blank name and stores a trimmed one", async () => {
    fb = installFakeShell();
    const user = renderApp();
    await user.click(screen.getByRole("button", { name: "New Workspace" }));
    const create = screen.getByRole("button", { name: "Create Workspace" });
    await user.type(screen.getByLabelText("Workspace Name"), "   ");
    expect(create).toBeDisabled();
    await user.type(screen.getByLabelText("Workspace Name"), "Client ");
    await user.click(screen.getByRole("button", { name: "Select workspace color bg-[#ee5396]" }));
    await user.click(create);
    await waitFor(() => expect(fb.callsOf("create_workspace")).toEqual([{ request: { name: "Client", color: "bg-[#ee5396]" } }]));
    await waitFor(() => expect(statusLine()).toBe("• No project selected • Workspace: Client"));
  });
});

describe("sidebar selection", () => {
  it("moving a project that was not active selects it and switches to its new workspace", async () => {
    const fb = installFakeShell({ workspaces: [workspace("w1", "Research")], projects: [project("p1", "Other", null), project("p2", "Active", null)] });
    const user = renderApp();
    await waitFor(() => expect(title()).toHaveTextContent("Active"));
    await user.click(screen.getByRole("button", { name: "Project actions for Other" }));
    const menu = screen.getByRole("menu");
    expect(within(menu).getByRole("menuitem", { name: /Move to/ })).toBeInTheDocument();
    await user.click(within(menu).getByRole("menuitem", { name: /Move to/ }));
    const sub = await screen.findAllByRole("menu");
    const standalone = within(sub.at(-1)!).getByRole("menuitem", { name: "Standalone Projects" });
    expect(standalone).toHaveAttribute("data-disabled");
    // (Sub-menu items take the keyboard here: jsdom has no pointer geometry.)
    within(sub.at(-1)!).getByRole("menuitem", { name: "Research" }).focus();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(title()).toHaveTextContent("Other"));
    expect(statusLine()).toBe("• Status: active • Workspace: Research");
    expect(fb.callsOf("move_project")).toEqual([{ id: "p1", request: { workspace_id: "w1" } }]);
  });

  it("the new-project dialog opens with the active workspace as location", async () => {
    installFakeShell({ workspaces: [workspace("w1", "Research"), workspace("w2", "Market")] });
    const user = renderApp();
    await user.click(await screen.findByRole("button", { name: /^Market/ }));
    await user.click(screen.getByRole("button", { name: "New" }));
    await user.click(screen.getByRole("button", { name: /Blank Project/ }));
    expect(screen.getByRole("combobox", { name: "Project Location" })).toHaveTextContent("Market");
  });
});

// An in-page stand-in for the window shell and the project store, used to
// render the built page in a plain browser for screenshots. Installed before
// the page's scripts run; answers the shell's message contract.
(() => {
  const now = () => new Date().toISOString();
  let n = 0;
  const uuid = () => `00000000-0000-4000-8000-${String(++n).padStart(12, "0")}`;
  const ago = (ms) => new Date(Date.now() - ms).toISOString();
  const seed = window.__FAKE_SEED__ || { workspaces: [], projects: [], runs: {} };
  const db = JSON.parse(JSON.stringify(seed));
  const byUpdated = (a, b) => (a.updated_at < b.updated_at ? 1 : -1);
  const handlers = {
    greet: () => "hi",
    open_templates_url: () => "Templates URL opened successfully",
    get_all_workspaces: () => [...db.workspaces].sort(byUpdated),
    get_all_projects: () => [...db.projects].sort(byUpdated),
    create_workspace: ({ request }) => {
      const w = { id: uuid(), name: request.name, description: null, color: request.color, created_at: now(), updated_at: now() };
      db.workspaces.push(w);
      return w;
    },
    update_workspace: ({ id, request }) => {
      const w = db.workspaces.find((x) => x.id === id);
      if (!w) return null;
      Object.assign(w, request, { updated_at: now() });
      return w;
    },
    delete_workspace: ({ id, deleteProjects }) => {
      const i = db.workspaces.findIndex((x) => x.id === id);
      if (i < 0) return false;
      if (deleteProjects) db.projects = db.projects.filter((p) => p.workspace_id !== id);
      else db.projects.forEach((p) => p.workspace_id === id && (p.workspace_id = null));
      db.workspaces.splice(i, 1);
      return true;
    },
    create_project: ({ request }) => {
      const p = { id: uuid(), name: request.name, description: null, color: request.color, status: "draft", created_at: now(), updated_at: now(), template_id: null, workspace_id: request.workspace_id ?? null };
      db.projects.push(p);
      return p;
    },
    update_project: ({ id, request }) => {
      const p = db.projects.find((x) => x.id === id);
      if (!p) return null;
      Object.assign(p, request, { updated_at: now() });
      return p;
    },
    move_project: ({ id, request }) => handlers.update_project({ id, request: { workspace_id: request.workspace_id } }),
    delete_project: ({ id }) => {
      const before = db.projects.length;
      db.projects = db.projects.filter((p) => p.id !== id);
      return db.projects.length < before;
    },
    get_project_with_details: ({ id }) => {
      const p = db.projects.find((x) => x.id === id);
      return p ? { project: p, blocks: [], connections: [] } : null;
    },
    get_project_run_history: ({ projectId }) => db.runs[projectId] || [],
    export_project: ({ projectId }) => {
      const p = db.projects.find((x) => x.id === projectId);
      return p ? { version: "1.0.0", exported_at: now(), project: { name: p.name, description: p.description, color: p.color, template_id: null }, blocks: [], connections: [] } : null;
    },
    import_project: ({ request }) => {
      const e = request.project_export;
      const p = { id: uuid(), name: request.new_project_name || `${e.project.name} (Imported)`, description: e.project.description ?? null, color: e.project.color, status: "draft", created_at: now(), updated_at: now(), template_id: null, workspace_id: request.workspace_id ?? null };
      db.projects.push(p);
      return p;
    },
  };
  window.__fakeDb = db;
  window.__ago = ago;
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          const h = handlers[cmd];
          if (!h) return Promise.resolve(JSON.stringify({ ok: false, error: `${cmd} not available` }));
          try {
            return Promise.resolve(JSON.stringify({ ok: true, value: h(args) ?? null }));
          } catch (e) {
            return Promise.resolve(JSON.stringify({ ok: false, error: String(e) }));
          }
        },
      },
    },
  };
})();

// Project export files: saving an export document as a download and reading
// a chosen file back as one.
import type { ProjectExport } from "../../services/projectApi";

// Every UTF-16 unit that is not an ASCII letter or digit becomes "_" (no collapsing).
export function exportFileName(projectName: string): string {
  return `${projectName.replace(/[^a-zA-Z0-9]/g, "_").toLowerCase()}_export.json`;
}

export function downloadProjectExport(doc: ProjectExport, fileName?: string): void {
  const text = JSON.stringify(doc, null, 2);
  const name = fileName ?? exportFileName(doc.project.name);
  const blob = new Blob([text], { type: "application/json" });
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

function readFileText(file: Blob): Promise<string> {
  if (typeof file.text === "function") return file.text();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ""));
    reader.onerror = () => reject(reader.error);
    reader.readAsText(file);
  });
}

// Reads a chosen export file and checks its four top-level keys.
export async function parseProjectImport(file: Blob): Promise<ProjectExport> {
  let text: string;
  try {
    text = await readFileText(file);
  } catch {
    throw new Error("Failed to read file");
  }
  try {
    const doc = JSON.parse(text) as Record<string, unknown> | null;
    if (!doc || !doc.version || !doc.project || !doc.blocks || !doc.connections) {
      throw new Error("Invalid project export format");
    }
    // A document whose project is no object or whose lists are no lists would
    // only fail later, at the store; refuse it here with the same message.
    if (typeof doc.project !== "object" || !Array.isArray(doc.blocks) || !Array.isArray(doc.connections)) {
      throw new Error("Invalid project export format");
    }
    return doc as unknown as ProjectExport;
  } catch (e) {
    throw new Error(`Failed to parse project export file: ${e instanceof Error ? e.message : String(e)}`);
  }
}

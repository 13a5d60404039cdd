// A style sheet the page adds once, under its id: rules written at run time
// (from the block catalogue, the connection looks) for elements the page
// draws by the hundred, styled by class instead of each by its own style.
export function ensureStyleSheet(id: string, rules: () => string, doc: Document = document): void {
  if (doc.getElementById(id)) return;
  const style = doc.createElement("style");
  style.id = id;
  style.textContent = rules();
  doc.head.appendChild(style);
}

// Title-bar dragging for elements marked with `data-drag-region`.

import type { WindowOp } from "./envelopes";

const CONTROLS = "button, input, textarea, select, a[href], [contenteditable='true']";
const installed = new WeakSet<Document>();

/**
 * A primary press on a drag region starts moving the window; a double press toggles maximize.
 * Presses on controls inside the region are left alone. Installs once per document.
 */
export function installDragRegionsOn(doc: Document, windowOp: (op: WindowOp) => Promise<void>) {
  if (installed.has(doc)) return;
  installed.add(doc);
  doc.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || event.detail > 2) return;
    const target = event.target as Element | null;
    if (!target || typeof target.closest !== "function") return;
    const region = target.closest("[data-drag-region]");
    if (!region) return;
    const control = target.closest(CONTROLS);
    if (control && region.contains(control)) return;
    event.preventDefault();
    windowOp(event.detail === 2 ? "toggleMaximize" : "startDragging").catch(() => {});
  });
}

// Title-bar dragging for elements marked with `data-drag-region`.

import type { WindowOp } from "./envelopes";

const CONTROLS = "button, input, textarea, select, a[href], [contenteditable='true']";
const installed = new WeakSet<Document>();

/**
 * A primary press on a drag region asks the host to move the window on every pointer move while
 * the button is held, and a double press toggles maximize. The host starts the move once the
 * pointer is past the desktop's drag threshold from the press, which the page cannot read: a
 * window manager takes the pointer for the move, and a double click whose first press moved a
 * little would never reach the page. Presses on controls inside the region are left alone.
 * Installs once per document.
 */
export function installDragRegionsOn(doc: Document, windowOp: (op: WindowOp) => Promise<void>) {
  if (installed.has(doc)) return;
  installed.add(doc);
  let heldAt: { x: number; y: number } | null = null;
  doc.addEventListener("mousedown", (event) => {
    heldAt = null;
    if (event.button !== 0 || event.detail > 2) return;
    const target = event.target as Element | null;
    if (!target || typeof target.closest !== "function") return;
    const region = target.closest("[data-drag-region]");
    if (!region) return;
    const control = target.closest(CONTROLS);
    if (control && region.contains(control)) return;
    event.preventDefault();
    if (event.detail === 2) windowOp("toggleMaximize").catch(() => {});
    else heldAt = { x: event.screenX, y: event.screenY };
  });
  doc.addEventListener("mousemove", (event) => {
    if (!heldAt) return;
    if ((event.buttons & 1) === 0) {
      heldAt = null;
      return;
    }
    if (event.screenX === heldAt.x && event.screenY === heldAt.y) return;
    heldAt = { x: event.screenX, y: event.screenY };
    windowOp("startDragging").catch(() => {});
  });
  doc.addEventListener("mouseup", () => {
    heldAt = null;
  });
}

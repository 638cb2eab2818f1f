// Title-bar dragging for elements marked with `data-drag-region`.

import type { WindowOp } from "./envelopes";

const CONTROLS = "button, input, textarea, select, a[href], [contenteditable='true']";
const installed = new WeakSet<Document>();

/**
 * A primary press on a drag region starts moving the window once the pointer moves with the
 * button held, and a double press toggles maximize. The move waits for the pointer because a
 * window manager takes the pointer for the move, and the second press of a double click would
 * never reach the page. Presses on controls inside the region are left alone. Installs once per
 * document.
 */
export function installDragRegionsOn(doc: Document, windowOp: (op: WindowOp) => Promise<void>) {
  if (installed.has(doc)) return;
  installed.add(doc);
  let pressedAt: { x: number; y: number } | null = null;
  doc.addEventListener("mousedown", (event) => {
    pressedAt = null;
    if (event.button !== 0 || event.detail > 2) return;
    const target = event.target as Element | null;
    if (!target || typeof target.closest !== "function") return;
    const region = target.closest("[data-drag-region]");
    if (!region) return;
    const control = target.closest(CONTROLS);
    if (control && region.contains(control)) return;
    event.preventDefault();
    if (event.detail === 2) windowOp("toggleMaximize").catch(() => {});
    else pressedAt = { x: event.screenX, y: event.screenY };
  });
  doc.addEventListener("mousemove", (event) => {
    if (!pressedAt) return;
    if ((event.buttons & 1) === 0) {
      pressedAt = null;
      return;
    }
    if (event.screenX === pressedAt.x && event.screenY === pressedAt.y) return;
    pressedAt = null;
    windowOp("startDragging").catch(() => {});
  });
  doc.addEventListener("mouseup", () => {
    pressedAt = null;
  });
}

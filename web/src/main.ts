// The entry: the document's splash paints with the stylesheet alone; the application's code is
// fetched and run once that frame is out (or after a short wait where no frames are drawn, as in
// a hidden window).

import "virtual:uno.css";
import "./style.css";

const FRAME_WAIT_MS = 100;

void new Promise<void>((painted) => {
  requestAnimationFrame(() => setTimeout(painted));
  setTimeout(painted, FRAME_WAIT_MS);
}).then(() => import("./app"));

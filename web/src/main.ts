// The entry: the document's splash paints with the stylesheet alone, then the application's
// code is fetched and run.

import "virtual:uno.css";
import "./style.css";

void import("./app");

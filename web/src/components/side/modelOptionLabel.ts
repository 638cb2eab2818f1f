// The label of a model in a select: its name, cut to the room left, and a downloaded tag.

import { NTag } from "naive-ui";
import { h, type VNode } from "vue";

export function modelOptionLabel(name: string, ready: boolean, tag: string): VNode {
  return h("div", { class: "flex items-center gap-2 min-w-0" }, [
    h("span", { class: "min-w-0 truncate" }, name),
    h(
      NTag,
      { size: "tiny", type: ready ? "success" : "default", bordered: false, class: "flex-none" },
      { default: () => tag },
    ),
  ]);
}

// A dialog whose code is fetched when it is first opened. Until then nothing is rendered; from
// then on it stays mounted like any other dialog, so it closes with its animation and keeps its
// state. Opened while its code is on the way, it shows open once the code arrives.

import { type Component, defineAsyncComponent, defineComponent, h } from "vue";
import { type DialogId, useUiStore } from "@/stores/ui";

export function lazyDialog(id: DialogId, load: () => Promise<{ default: Component }>): Component {
  const Dialog = defineAsyncComponent(() => load().then((module) => module.default));
  return defineComponent({
    name: "LazyDialog",
    setup() {
      const ui = useUiStore();
      let opened = false;
      return () => {
        opened ||= ui.activeDialog === id;
        return opened ? h(Dialog) : null;
      };
    },
  });
}

// The application: the shell, the stores and the root component, mounted over the document's
// own splash.

import { createPinia } from "pinia";
import { createApp } from "vue";
import App from "./App.vue";
import { suppressNativeTooltips } from "./frame/nativeTooltips";
import { i18n, t } from "./i18n";
import { installDragRegions, startShell } from "./shell";
import { setTranslator } from "./utils/translate";

startShell();
installDragRegions();
setTranslator((key) => t(key));
suppressNativeTooltips(document.body);
createApp(App).use(createPinia()).use(i18n).mount("#app");

import { createPinia } from "pinia";
import { createApp } from "vue";
import App from "./App.vue";
import { suppressNativeTooltips } from "./frame/nativeTooltips";
import { i18n, t } from "./i18n";
import { installDragRegions, startShell } from "./shell";
import { setTranslator } from "./utils/translate";
import "virtual:uno.css";
import "./style.css";

startShell();
installDragRegions();
setTranslator((key) => t(key));
suppressNativeTooltips(document.body);
createApp(App).use(createPinia()).use(i18n).mount("#app");

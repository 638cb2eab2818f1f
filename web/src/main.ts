import { createPinia } from "pinia";
import { createApp } from "vue";
import App from "./App.vue";
import { i18n, t } from "./i18n";
import { installDragRegions, startShell } from "./shell";
import { setTranslator } from "./utils/translate";
import "virtual:uno.css";
import "./style.css";

startShell();
installDragRegions();
setTranslator((key) => t(key));
createApp(App).use(createPinia()).use(i18n).mount("#app");

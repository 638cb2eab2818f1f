import { createApp } from "vue";
import App from "./App.vue";
import { i18n } from "./i18n";
import { installDragRegions, startShell } from "./shell";
import "./style.css";

startShell();
installDragRegions();
createApp(App).use(i18n).mount("#app");

import { createPinia } from "pinia";
import { createApp } from "vue";
import App from "./App.vue";
import { installDragRegions, startShell } from "./shell";
import "./style.css";

startShell();
installDragRegions();
createApp(App).use(createPinia()).mount("#app");

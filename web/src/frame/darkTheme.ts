// The component library's dark theme, reduced to the components the page uses: the library's
// full theme object names every component it has, and with it all of their styles.

import * as naive from "naive-ui";

// Not exported by the library; the same records as its own.
const ellipsisDark = {
  name: "Ellipsis" as const,
  common: naive.commonDark,
  peers: { Tooltip: naive.tooltipDark },
};
const splitDark = { name: "Split" as const, common: naive.commonDark };

export const darkTheme: naive.GlobalTheme = {
  ...naive.createTheme([
    naive.alertDark,
    naive.buttonDark,
    naive.cardDark,
    naive.collapseDark,
    naive.dataTableDark,
    naive.dialogDark,
    naive.drawerDark,
    naive.dropdownDark,
    ellipsisDark,
    naive.formDark,
    naive.inputDark,
    naive.inputNumberDark,
    naive.messageDark,
    naive.modalDark,
    naive.notificationDark,
    naive.popconfirmDark,
    naive.popoverDark,
    naive.progressDark,
    naive.radioDark,
    naive.scrollbarDark,
    naive.selectDark,
    naive.sliderDark,
    naive.spinDark,
    splitDark,
    naive.switchDark,
    naive.tabsDark,
    naive.tagDark,
    naive.tooltipDark,
  ]),
  name: "dark",
  common: naive.commonDark,
};

// The page script (/static/main.js): the styled dialog, the page side of the
// live stream, the focus after a dialog, the theme switch and the chart element with its chart kinds.
import { installDialogs } from './dialogs.js';
import { installLive } from './live.js';
import { installFocusReturn } from './focus.js';
import { defineThemeSwitch } from './theme.js';
import { defineChart, registerChartKind } from './chart.js';
import { registerKinds } from './chart-kinds.js';
import { formatFixed } from './numfmt.js';

registerKinds(registerChartKind);
defineChart();
defineThemeSwitch();
installDialogs(window);
installLive(window);
installFocusReturn(window);
// The page's computed figures: window.movantraNum(1234.5, 0) -> "1'235".
window.movantraNum = (value, decimals) => formatFixed(value, decimals, document.documentElement.lang);

// The page script (/static/main.js): the styled dialog, the theme switch and
// the chart element with its chart kinds.
import { installDialogs } from './dialogs.js';
import { defineThemeSwitch } from './theme.js';
import { defineChart, registerChartKind } from './chart.js';
import { registerKinds } from './chart-kinds.js';

registerKinds(registerChartKind);
defineChart();
defineThemeSwitch();
installDialogs(window);

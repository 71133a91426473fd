// The chart module of the public pages (/static/chart.js): the chart element
// and its chart kinds alone, without the application's live stream, dialogs
// and theme switch.
import { defineChart, registerChartKind } from './chart.js';
import { registerKinds } from './chart-kinds.js';

registerKinds(registerChartKind);
defineChart();

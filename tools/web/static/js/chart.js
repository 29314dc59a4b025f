// Per-day and per-hour series as line or bar charts (Apache ECharts, served by the console).
// Every chart drawn is kept until disposeCharts() lets it go with its resize observer,
// which the views call before they draw again.
import { label } from './catalogue.js';
import { formatFigure, formatNumber, formatPercent } from './format.js';

const live = new Set();  // {chart, observer, el}

// The chart library, loaded once and after the page shows: the login form
// never waits for it. Resolves when it can draw (or failed to load).
let library = null;
export function loadChartLibrary() {
  if (!library) {
    library = new Promise((resolve) => {
      if (window.echarts) return resolve();
      const script = document.createElement('script');
      script.src = '/vendor/echarts.min.js';
      script.async = true;
      script.onload = () => resolve();
      script.onerror = () => resolve();
      document.head.appendChild(script);
    });
  }
  return library;
}

// Disposes the charts inside container (every chart without one).
export function disposeCharts(container) {
  for (const c of [...live]) {
    if (container && !container.contains(c.el)) continue;
    c.observer.disconnect();
    c.chart.dispose();
    live.delete(c);
  }
}

// The charts alive now (for the tests).
export function liveCharts() {
  return live.size;
}

// The chart library's own colours, so a series and its previous period can share one.
const PALETTE = ['#5470c6', '#91cc75', '#fac858', '#ee6666', '#73c0de', '#3ba272', '#fc8452', '#9a60b4', '#ea7ccc'];

const dark = () => window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches;

// The chart's frame: its element, labelled as an image whose words are the
// table it names (the text alternative of every chart).
function frame(container, title, tableId) {
  const el = document.createElement('div');
  el.className = 'chart';
  el.setAttribute('role', 'img');
  el.setAttribute('aria-label', `图表：${title}${tableId ? '（数据见下表）' : ''}`);
  if (tableId) el.dataset.table = tableId;
  container.appendChild(el);
  return el;
}

function draw(el, option) {
  if (!window.echarts) {
    el.textContent = '图表库未加载 (chart library missing)';
    return null;
  }
  const chart = window.echarts.init(el, dark() ? 'dark' : null, { renderer: 'svg' });
  chart.setOption({ backgroundColor: 'transparent', ...option });
  const observer = new ResizeObserver(() => chart.resize());
  observer.observe(el);
  live.add({ chart, observer, el });
  return chart;
}

const valueText = (v, unit) => (v === null || v === undefined ? '—' : formatFigure(v, unit));

// x: the category texts; series: [{name, data, axis, unit, dashed}] (axis 1: a second value axis on
// the right, for figures of another scale); kind: 'line' or 'bar'; opts: xName (the axis title of
// the categories), stack, tableId (the table that holds the chart's figures).
export function renderChart(container, title, x, series, kind = 'line', typeName = undefined, opts = {}) {
  const el = frame(container, title, opts.tableId);
  const axisUnits = [0, 1].map((a) => [...new Set(series.filter((s) => (s.axis || 0) === a).map((s) => s.unit || ''))]);
  const axisName = (units) => (units.length === 1 && units[0] ? (units[0] === '%' ? '百分比（%）' : `单位：${units[0]}`) : '数值');
  const valueAxis = (units) => ({ type: 'value', name: axisName(units), nameTextStyle: { align: 'left' },
    axisLabel: { formatter: (v) => (units.length === 1 && units[0] === '%' ? formatPercent(v) : formatNumber(v)) } });
  const names = series.map((s) => s.title || label(s.name, typeName));
  return draw(el, {
    title: { text: title, textStyle: { fontSize: 14 } },
    tooltip: { trigger: 'axis', valueFormatter: undefined,
      formatter: (items) => {
        const list = Array.isArray(items) ? items : [items];
        if (!list.length) return '';
        const lines = list.map((p) => `${p.marker}${p.seriesName}：${valueText(p.value, series[p.seriesIndex].unit)}`);
        return [list[0].axisValueLabel || list[0].name, ...lines].join('<br>');
      } },
    // One scrolling line of its own above the plot: the legend never covers it.
    legend: { type: 'scroll', top: 26, left: 8, right: 8, data: names },
    grid: { top: 84, left: 16, right: 24, bottom: 28, containLabel: true },
    xAxis: { type: 'category', data: x, name: opts.xName || '', nameLocation: 'middle', nameGap: 28 },
    yAxis: axisUnits[1].length ? [valueAxis(axisUnits[0]), valueAxis(axisUnits[1])] : valueAxis(axisUnits[0]),
    series: series.map((s, i) => ({ name: names[i], type: kind, data: s.data, yAxisIndex: s.axis || 0,
      // The previous period in the colour of its own series.
      color: s.dashed ? PALETTE[series.findIndex((c) => c.name === s.name) % PALETTE.length] : PALETTE[i % PALETTE.length],
      stack: opts.stack, showSymbol: x.length <= 40, barMaxWidth: 48,
      lineStyle: s.dashed ? { type: 'dashed' } : undefined, itemStyle: s.dashed ? { opacity: 0.55 } : undefined })),
  });
}

// A ranking as horizontal bars, every name on its own line, the first at the top.
export function renderRanking(container, title, names, series, typeName, opts = {}) {
  const el = frame(container, title, opts.tableId);
  el.classList.add('ranking');
  el.style.height = `${Math.max(240, names.length * 26 + 110)}px`;
  const unit = series[0].unit || '';
  return draw(el, {
    title: { text: title, textStyle: { fontSize: 14 } },
    tooltip: { trigger: 'axis', axisPointer: { type: 'shadow' },
      formatter: (items) => [items[0].name, ...items.map((p) => `${p.marker}${p.seriesName}：${valueText(p.value, series[p.seriesIndex].unit)}`)].join('<br>') },
    legend: { type: 'scroll', top: 26, left: 8, right: 8, data: series.map((s) => label(s.name, typeName)) },
    grid: { top: 70, left: 8, right: 48, bottom: 36, containLabel: true },
    xAxis: { type: 'value', name: unit ? `单位：${unit}` : '', nameLocation: 'middle', nameGap: 24,
      axisLabel: { formatter: (v) => formatNumber(v) } },
    yAxis: { type: 'category', data: names, inverse: true, name: opts.yName || '', axisLabel: { interval: 0, width: 110, overflow: 'truncate' } },
    series: series.map((s) => ({ name: label(s.name, typeName), type: 'bar', data: s.data, barMaxWidth: 18,
      label: { show: true, position: 'right', formatter: (p) => formatNumber(p.value) } })),
  });
}

// A funnel of stages [{name, value, unit}], widest first, each stage labelled with its figure.
export function renderFunnel(container, title, stages, typeName, opts = {}) {
  const el = frame(container, title, opts.tableId);
  return draw(el, {
    title: { text: title, textStyle: { fontSize: 14 } },
    tooltip: { trigger: 'item', formatter: (p) => `${p.name}：${valueText(p.value, stages[p.dataIndex].unit)}` },
    series: [{ type: 'funnel', top: 40, bottom: 12, left: '8%', width: '84%', sort: 'none', gap: 2, minSize: '6%',
      label: { show: true, position: 'inside', formatter: (p) => `${p.name} ${formatNumber(p.value)}` },
      data: stages.map((s) => ({ name: label(s.name, typeName), value: s.value })) }],
  });
}

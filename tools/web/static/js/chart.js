// Per-day and per-hour series as line or bar charts (Apache ECharts, served by the console).
// Every chart drawn is kept until disposeCharts() lets it go with its resize observer,
// which the views call before they draw again.
import { label } from './catalogue.js';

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

// x: the category texts; series: [{name, data, axis}] (axis 1: a second value axis on the right,
// for figures of another scale); kind: 'line' or 'bar'.
export function renderChart(container, title, x, series, kind = 'line', typeName = undefined) {
  const el = document.createElement('div');
  el.className = 'chart';
  container.appendChild(el);
  if (!window.echarts) {
    el.textContent = '图表库未加载 (chart library missing)';
    return null;
  }
  const chart = window.echarts.init(el, null, { renderer: 'svg' });
  chart.setOption({
    title: { text: title, textStyle: { fontSize: 14 } },
    tooltip: { trigger: 'axis' },
    legend: { top: 24, data: series.map((s) => label(s.name, typeName)) },
    grid: { top: 64, left: 56, right: 64, bottom: 40 },
    xAxis: { type: 'category', data: x },
    yAxis: series.some((s) => s.axis === 1) ? [{ type: 'value' }, { type: 'value' }] : { type: 'value' },
    series: series.map((s) => ({ name: label(s.name, typeName), type: kind, data: s.data, yAxisIndex: s.axis || 0,
      showSymbol: x.length <= 40, barMaxWidth: 48 })),
  });
  const observer = new ResizeObserver(() => chart.resize());
  observer.observe(el);
  live.add({ chart, observer, el });
  return chart;
}

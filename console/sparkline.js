// A small line chart of a series of counts, as inline SVG built node by node. Its text
// alternative names the range and the last value, for readers who cannot see it.

import {svg} from './dom.js';

const width = 120;
const height = 24;

export function sparkline(values, what) {
  const chart = svg('svg', {class: 'sparkline', viewBox: `0 0 ${width} ${height}`, width, height, role: 'img'});
  const numbers = (Array.isArray(values) ? values : []).map((v) => (Number.isFinite(v) ? v : 0));
  if (numbers.length === 0) {
    chart.setAttribute('aria-label', `${what}: no figures yet`);
    return chart;
  }
  const max = Math.max(...numbers, 1);
  const step = numbers.length > 1 ? width / (numbers.length - 1) : 0;
  const points = numbers.map((v, i) => `${(i * step).toFixed(1)},${(height - 1 - (v / max) * (height - 2)).toFixed(1)}`);
  chart.append(svg('polyline', {points: points.join(' '), fill: 'none', class: 'line'}));
  chart.setAttribute('aria-label',
    `${what}: lowest ${Math.min(...numbers)}, highest ${Math.max(...numbers)}, now ${numbers[numbers.length - 1]}`);
  return chart;
}

// What the server answers in its own words, told in the page's: its
// sentences about request fields in Chinese, each field named by its label.
import { label } from './catalogue.js';

const SENTENCES = [
  [/^(m_\w+) is not a date: '(.*)'$/, (t, f, v) => `「${label(f, t)}」不是有效日期：“${v}”`],
  [/^(m_\w+) is more than (\d+) days: (-?\d+)$/, (t, f, max, v) => `「${label(f, t)}」超过 ${max} 天：${v}`],
];

export function serverErrorText(text, typeName) {
  for (const [pattern, say] of SENTENCES) {
    const m = pattern.exec(text);
    if (m) return say(typeName, ...m.slice(1));
  }
  return text.replace(/\bm_(str|i|f|b|vec)[A-Z]\w*/g, (f) => `「${label(f, typeName)}」`);
}

// The values the server lists for the forms' choices: a request field such
// as m_strChannel offers every entry of the text lists whose names end in
// its word ("Channel": m_vecChannel, m_vecPel5Channel) in the replies of the
// types that take no request and only read. Asked once per login.
import { api } from './api.js';
import { productType, notice } from './dom.js';

const LISTED = ['m_strChannel', 'm_strBatchName'];
const word = (field) => field.replace(/^m_str/, '');
const values = new Map();  // request field -> [values]

export function listedValues(field) {
  return values.get(field);
}

export async function loadLists(catalogue, sessionLost) {
  const found = new Map(LISTED.map((f) => [f, new Set()]));
  try {
    for (const t of catalogue.types) {
      if (!t.family || t.writes || t.request.length) continue;
      const lists = LISTED.map((f) => [f, t.reply.filter((r) => r.type === 'list<text>' && r.name.endsWith(word(f)))])
        .filter(([, rs]) => rs.length);
      if (!lists.length) continue;
      const answer = await api.query(t.name, {}, productType());
      for (const [f, rs] of lists) for (const r of rs) (answer.reply[r.name] || []).forEach((v) => found.get(f).add(v));
    }
  } catch (e) {
    if (sessionLost(e)) throw e;
    notice('渠道列表读取失败 (lists unavailable): ' + e.message);
  }
  for (const [f, set] of found) values.set(f, [...set]);
}

// Saved views: a name for the address of a view, kept per account by the
// gateway (/api/views). Each view's page has the form that saves it; the
// home page lists them to open, rename, delete, or copy their link.
import { api } from './api.js';
import { el, busy } from './dom.js';
import { sessionLost } from './session.js';

// The form under a view's query form: saves addressOf() under a name.
export function saveViewForm(addressOf, suggestion) {
  const name = el('input', { type: 'text', name: 'view-name', id: 'save-view-name', maxLength: 60, placeholder: suggestion });
  const status = el('span', { className: 'save-status', id: 'save-view-status', role: 'status' });
  const form = el('form', { className: 'save-view', id: 'save-view' },
    el('label', { htmlFor: name.id }, '保存为视图 '), name, el('button', { type: 'submit', textContent: '保存视图' }), status);
  form.onsubmit = async (ev) => {
    ev.preventDefault();
    const text = name.value.trim() || suggestion;
    status.className = 'save-status';
    try {
      await busy(api.saveView(text, addressOf()));
      status.textContent = `已保存视图「${text}」`;
      name.value = '';
    } catch (e) {
      if (sessionLost(e)) return;
      status.className = 'save-status error';
      status.textContent = e.message;
    }
  };
  return form;
}

// The account's saved views, to open, rename, delete and share.
export function savedViewsList() {
  const box = el('section', { className: 'saved-views', id: 'saved-views', attrs: { 'aria-labelledby': 'saved-views-title' } });
  const list = el('ul');
  const status = el('p', { className: 'save-status', role: 'status' });
  box.append(el('h3', { id: 'saved-views-title', textContent: '我的视图' }), list, status);
  const say = (text, error = false) => {
    status.textContent = text;
    status.className = 'save-status' + (error ? ' error' : '');
  };
  const load = async () => {
    const { views } = await api.views();
    if (!views.length) {
      list.replaceChildren(el('li', { className: 'empty', textContent: '还没有保存的视图：在任一查询下方"保存为视图"。' }));
      return;
    }
    list.replaceChildren(...views.map((v) => {
      const link = new URL(v.address, location.href).href;
      const rename = el('input', { type: 'text', value: v.name, maxLength: 60, attrs: { 'aria-label': `视图「${v.name}」的新名称` } });
      return el('li', { dataset: { id: String(v.id) } },
        el('a', { href: v.address, textContent: v.name, className: 'open-view' }),
        rename,
        el('button', { type: 'button', textContent: '改名', className: 'rename-view', onclick: () => act(async () => {
          if (!rename.value.trim()) return say('视图名称不能为空', true);
          await api.renameView(v.id, rename.value.trim());
          say(`已改名为「${rename.value.trim()}」`);
        }) }),
        el('button', { type: 'button', textContent: '复制链接', className: 'copy-view', title: link, onclick: async () => {
          try {
            await navigator.clipboard.writeText(link);
            say('链接已复制：' + link);
          } catch {
            say('链接：' + link);
          }
        } }),
        el('button', { type: 'button', textContent: '删除', className: 'delete-view', onclick: () => {
          if (!window.confirm(`确定删除视图「${v.name}」？`)) return;
          act(async () => { await api.deleteView(v.id); say(`已删除视图「${v.name}」`); });
        } }));
    }));
  };
  const act = async (work) => {
    try {
      await busy(work());
    } catch (e) {
      if (sessionLost(e)) return;
      say(e.message, true);
    }
    await load().catch((e) => sessionLost(e) || say(e.message, true));
  };
  load().catch((e) => sessionLost(e) || say(e.message, true));
  return box;
}

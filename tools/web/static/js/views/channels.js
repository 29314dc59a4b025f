// The channels family: the standard view of its lists, and below the form
// the editor of the generation-5 channel list (the family's writing type,
// read back through the type that lists m_vecChannel), for accounts whose
// authority allows edits; the gateway checks it again.
import { api } from '../api.js';
import { el, busy, productType } from '../dom.js';
import { registerFamilyView } from './registry.js';
import { standardView } from './standard.js';

function channelEditor(catalogue, session, sessionLost) {
  const box = el('div', { className: 'editor', id: 'channel-editor' });
  if (!session.canEdit) {
    box.append(el('p', { textContent: `渠道编辑需要权限 ${session.editAuthority} 以上。` }));
    box.id = 'channel-editor-locked';
    return box;
  }
  const mine = catalogue.types.filter((t) => t.family === 'channels');
  const editType = mine.find((t) => t.writes).name;
  const listType = mine.find((t) => !t.request.length && t.reply.some((f) => f.name === 'm_vecChannel')).name;
  const list = el('ul');
  const status = el('p', { className: 'error' });
  const load = async () => {
    const r = await busy(api.query(listType, {}, productType()));
    list.replaceChildren(...r.reply.m_vecChannel.map((c) => {
      const input = el('input', { value: c });
      return el('li', {}, input,
        el('button', { type: 'button', textContent: '修改', onclick: () => edit(0, input.value, c) }),
        el('button', { type: 'button', textContent: '删除', onclick: () => edit(1, c) }));
    }));
  };
  const edit = async (handleType, channel, oldChannel = '') => {
    status.textContent = '';
    try {
      const r = await busy(api.query(editType,
        { m_iHandleType: handleType, m_strChannel: channel, m_strOldChannel: oldChannel }, productType()));
      if (r.reply.m_Error !== '0') status.textContent = '服务器报告错误：' + r.reply.m_Error;
    } catch (e) {
      if (!sessionLost(e)) status.textContent = e.message;
    }
    await load();
  };
  const add = el('input', { placeholder: '新渠道', name: 'new-channel' });
  box.append(el('h3', { textContent: '五代渠道编辑' }), list,
    el('div', {}, add, el('button', { type: 'button', textContent: '添加', id: 'add-channel',
      onclick: () => add.value && edit(2, add.value) })), status);
  load().catch((e) => sessionLost(e) || (status.textContent = e.message));
  return box;
}

registerFamilyView('channels', { render: standardView.render, extend: channelEditor });

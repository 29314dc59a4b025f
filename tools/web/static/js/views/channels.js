// The channels family: the standard view of its lists, and below the form
// the editor of the generation-5 channel list (the family's writing type,
// read back through the type that lists m_vecChannel), for accounts whose
// authority allows edits; the gateway checks it again. The editor checks
// each edit against the list as the server has it now before it writes:
// no empty names, no duplicates, no deleting or renaming what is gone; a
// delete is confirmed; after each edit the input is cleared and the list
// read again.
import { api } from '../api.js';
import { el, busy, productType } from '../dom.js';
import { serverErrorText } from '../errors.js';
import { registerFamilyView } from './registry.js';
import { standardView } from './standard.js';

// What is wrong with an edit of list (the server's list now), in Chinese; '' when nothing.
export function channelMistake(list, handleType, channel, oldChannel = '') {
  const name = channel.trim();
  const has = (c) => list.includes(c);
  if (handleType === 1) return has(channel) ? '' : `渠道「${channel}」已不存在，列表已刷新`;
  if (!name) return '渠道名称不能为空';
  if (name !== channel) return '渠道名称的首尾不能有空格';
  if (handleType === 2) return has(name) ? `渠道「${name}」已存在` : '';
  if (!has(oldChannel)) return `渠道「${oldChannel}」已不存在，列表已刷新`;
  if (name === oldChannel) return '名称没有变化';
  return has(name) ? `渠道「${name}」已存在` : '';
}

function channelEditor(catalogue, session, sessionLost) {
  const box = el('section', { className: 'editor', id: 'channel-editor', attrs: { 'aria-labelledby': 'channel-editor-title' } });
  if (!session.canEdit) {
    box.append(el('p', { textContent: `渠道编辑需要权限 ${session.editAuthority} 以上。` }));
    box.id = 'channel-editor-locked';
    return box;
  }
  const mine = catalogue.types.filter((t) => t.family === 'channels');
  const editType = mine.find((t) => t.writes).name;
  const listType = mine.find((t) => !t.request.length && t.reply.some((f) => f.name === 'm_vecChannel')).name;
  const list = el('ul');
  const status = el('p', { className: 'editor-status', id: 'channel-status', role: 'status' });
  let channels = [];
  const say = (text, error) => {
    status.textContent = text;
    status.className = 'editor-status' + (error ? ' error' : ' ok');
  };
  const load = async () => {
    const r = await busy(api.query(listType, {}, productType()));
    channels = r.reply.m_vecChannel || [];
    list.replaceChildren(...channels.map((c, i) => {
      const input = el('input', { value: c, id: `channel-${i}`, attrs: { 'aria-label': `渠道 ${c} 的新名称` } });
      return el('li', {}, input,
        el('button', { type: 'button', textContent: '修改', className: 'rename', onclick: () => edit(0, input.value, c) }),
        el('button', { type: 'button', textContent: '删除', className: 'delete', onclick: () => {
          if (window.confirm(`确定删除渠道「${c}」？`)) edit(1, c);
        } }));
    }));
  };
  const edit = async (handleType, channel, oldChannel = '') => {
    say('');
    try {
      // The list as the server has it now, not as the page last drew it.
      await load();
      const mistake = channelMistake(channels, handleType, channel, oldChannel);
      if (mistake) return say(mistake, true);
      const r = await busy(api.query(editType,
        { m_iHandleType: handleType, m_strChannel: channel, m_strOldChannel: oldChannel }, productType()));
      if (r.reply.m_Error !== '0') say('服务器报告错误：' + serverErrorText(r.reply.m_Error, editType), true);
      else {
        say(handleType === 2 ? `已添加渠道「${channel}」` : handleType === 1 ? `已删除渠道「${channel}」`
          : `已将「${oldChannel}」改为「${channel}」`);
        add.value = '';
      }
      await load();
    } catch (e) {
      if (!sessionLost(e)) say(e.message, true);
    }
  };
  const add = el('input', { placeholder: '新渠道', name: 'new-channel', id: 'new-channel' });
  box.append(el('h3', { id: 'channel-editor-title', textContent: '五代渠道编辑' }), list,
    el('div', { className: 'add-channel' }, el('label', { htmlFor: 'new-channel', textContent: '新渠道名称 ' }), add,
      el('button', { type: 'button', textContent: '添加', id: 'add-channel', onclick: () => edit(2, add.value) })), status);
  load().catch((e) => sessionLost(e) || say(e.message, true));
  return box;
}

registerFamilyView('channels', { render: standardView.render, extend: channelEditor });

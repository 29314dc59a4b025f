// The session: the login form, entering the console after a login, and
// what happens when the gateway says the session is gone.
import { ApiError } from './api.js';
import { $ } from './dom.js';

export const state = { session: null };

export function showLogin(message) {
  state.session = null;
  $('nav').hidden = true;
  $('who').hidden = true;
  $('view').hidden = true;
  $('login').hidden = false;
  $('login-error').textContent = message || '';
}

// True, with the login form shown, when e says the session is gone.
export function sessionLost(e) {
  if (e instanceof ApiError && e.sessionLost) {
    showLogin(e.code === 'connection-lost' ? e.message : '会话已过期，请重新登录 (session expired)');
    return true;
  }
  return false;
}

export function showSession(session) {
  state.session = session;
  $('login').hidden = true;
  $('nav').hidden = false;
  $('who').hidden = false;
  $('view').hidden = false;
  $('user').textContent = `${session.realName || session.account}（权限 ${session.authority}）`;
  $('user').title = session.account;
}

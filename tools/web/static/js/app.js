// The console page: connects the session, the catalogue, the router and the
// views. A view's address holds its form: #/family/type?field=value&pt=N.
import { api, ApiError } from './api.js';
import { $, busy, productType } from './dom.js';
import { loadCatalogue } from './catalogue.js';
import { loadChartLibrary } from './chart.js';
import { loadLists } from './lists.js';
import { parseHash, route } from './router.js';
import { showLogin, showSession, sessionLost } from './session.js';
import './views/overview.js';
import './views/channels.js';

let catalogue = null;

async function enter(session) {
  // The lists below are asked with the selected product type: the session's own, unless the address says.
  const pt = parseHash().params.get('pt');
  $('product').value = pt !== null ? pt : String(session.productType);
  catalogue = await loadCatalogue();
  await loadLists(catalogue, sessionLost);
  showSession(session);
  route(catalogue);
}

$('login').onsubmit = async (ev) => {
  ev.preventDefault();
  const f = ev.target;
  $('login-error').textContent = '';
  try {
    const session = await busy(api.login(f.account.value, f.password.value, productType()));
    f.password.value = '';
    await enter(session);
  } catch (e) {
    f.password.value = '';
    $('login-error').textContent = e.message;
  }
};

$('logout').onclick = async () => {
  try {
    await api.logout();
  } finally {
    showLogin('已退出登录');
  }
};

window.addEventListener('hashchange', () => catalogue && route(catalogue));

(async () => {
  // Fetched beside the first answers, never before the login form.
  setTimeout(loadChartLibrary, 0);
  try {
    const session = await api.session();
    await enter(session);
  } catch (e) {
    showLogin(e instanceof ApiError && e.code === 'no-session' ? '' : e.message);
  }
})();

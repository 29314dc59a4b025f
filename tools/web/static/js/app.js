// The console page: connects the session, the catalogue, the router and the
// views. A view's address holds its form: #/family/type?field=value&pt=N.
import { api, ApiError } from './api.js';
import { $, el, busy, productType } from './dom.js';
import { loadCatalogue, productTypes } from './catalogue.js';
import { loadChartLibrary } from './chart.js';
import { loadLists } from './lists.js';
import { loadAnchor } from './anchor.js';
import { parseHash, route } from './router.js';
import { recallProductType, rememberProductType } from './remember.js';
import { showLogin, showSession, sessionLost, state } from './session.js';
import './views/overview.js';
import './views/channels.js';

let catalogue = null;

function fillProductTypes() {
  const select = $('product');
  if (select.options.length > 1) return;
  select.replaceChildren(...productTypes().map(([v, name]) => el('option', { value: v, textContent: `${name}（${v}）` })));
}

async function enter(session) {
  catalogue = await loadCatalogue();
  fillProductTypes();
  // The address's product type (a shared link) first, else the one this account chose last.
  const addressed = parseHash().params.get('pt');
  const stored = recallProductType(session.account);
  $('product').value = addressed !== null ? addressed : stored !== null ? stored : String(session.productType);
  if ($('product').selectedIndex < 0) $('product').value = '0';
  await Promise.all([loadLists(catalogue, sessionLost), loadAnchor()]);
  showSession(session);
  route(catalogue);
}

$('login').onsubmit = async (ev) => {
  ev.preventDefault();
  const f = ev.target;
  $('login-error').textContent = '';
  try {
    // The address's product type (a shared link), else the one this account chose last, else none.
    const addressed = parseHash().params.get('pt');
    const stored = recallProductType(f.account.value);
    const pt = Number(addressed !== null ? addressed : stored !== null ? stored : 0) || 0;
    const session = await busy(api.login(f.account.value, f.password.value, pt));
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
    // The filters and product type of the address were this account's: the next login starts from its own.
    history.replaceState(null, '', '#/' + (parseHash().family || 'home'));
    showLogin('已退出登录');
  }
};

// A new product type is kept for the account, and the view runs again with it (its address says it).
$('product').onchange = () => {
  if (!state.session) return;
  rememberProductType(state.session.account, productType());
  const form = $('query-form');
  if (form) form.requestSubmit();
  else if (catalogue) route(catalogue);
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

// What the page keeps for each account in the browser: the last filters of
// every view, the range and channel last used anywhere (a view not opened
// before starts from them), and the product type. Keyed by account, so one
// account's choices never reach the next login on the same browser.
const key = (account, what) => `korvex:${account}:${what}`;

function read(account, what) {
  try {
    return JSON.parse(localStorage.getItem(key(account, what)) || 'null');
  } catch {
    return null;
  }
}

function write(account, what, value) {
  try {
    localStorage.setItem(key(account, what), JSON.stringify(value));
  } catch {
    // Storage full or off: the address still holds the view.
  }
}

export function recallView(account, typeName) {
  return read(account, 'view:' + typeName);
}

// params: the form's fields as the address holds them; range: [from, to] or null.
export function rememberView(account, typeName, params, range) {
  const fields = Object.fromEntries([...params].filter(([k]) => k !== 'cmp'));
  write(account, 'view:' + typeName, fields);
  const common = read(account, 'common') || {};
  if (range) common.range = range;
  if ('m_strChannel' in fields) common.channel = fields.m_strChannel;
  write(account, 'common', common);
}

export function recallCommon(account) {
  return read(account, 'common') || {};
}

export function recallProductType(account) {
  const v = read(account, 'productType');
  return v === null ? null : String(v);
}

export function rememberProductType(account, value) {
  write(account, 'productType', String(value));
}

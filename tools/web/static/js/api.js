// Calls of the gateway's JSON API. Every state-changing call is a POST with
// the JSON content type; the browser adds the Origin header the gateway checks.

export class ApiError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
  // The session is gone (expired, logged out, or its server connection lost).
  get sessionLost() {
    return this.code === 'no-session' || this.code === 'connection-lost';
  }
}

async function call(method, path, body) {
  const init = { method, credentials: 'same-origin', headers: {} };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    throw new ApiError(0, 'network', '无法连接控制台服务 (console unreachable): ' + e.message);
  }
  let data = null;
  try {
    data = await res.json();
  } catch (e) {
    throw new ApiError(res.status, 'bad-reply', '控制台返回了无法读取的内容 (unreadable answer)');
  }
  if (!res.ok) throw new ApiError(res.status, data && data.code, (data && data.error) || res.statusText);
  return data;
}

export const api = {
  session: () => call('GET', '/api/session'),
  catalogue: () => call('GET', '/api/catalogue'),
  login: (account, password, productType) => call('POST', '/api/login', { account, password, productType }),
  logout: () => call('POST', '/api/logout', {}),
  query: (name, request, productType, extra = {}) =>
    call('POST', '/api/query/' + name, { request, productType, ...extra }),
  cancel: () => call('POST', '/api/cancel', {}),
  startExport: (name, request, productType) => call('POST', '/api/export/' + name, { request, productType }),
  exportProgress: (id) => call('GET', `/api/export/${id}/progress`),
  cancelExport: (id) => call('POST', `/api/export/${id}/cancel`, {}),
  latestData: () => call('GET', '/api/latest-data'),
  views: () => call('GET', '/api/views'),
  saveView: (name, address) => call('POST', '/api/views', { name, address }),
  renameView: (id, name) => call('POST', `/api/views/${id}/rename`, { name }),
  deleteView: (id) => call('POST', `/api/views/${id}/delete`, {}),
};

// Small helpers of the page: elements, the notice line, the busy overlay and
// the product type selector in the header.

export const $ = (id) => document.getElementById(id);

// An element with its properties ("dataset" and "attrs" as their own objects) and children.
export function el(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  const { dataset, attrs, ...rest } = props;
  Object.assign(e, rest);
  if (dataset) Object.assign(e.dataset, dataset);
  if (attrs) for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  for (const c of children) e.append(c);
  return e;
}

export function notice(text) {
  $('notice').textContent = text;
  $('notice').hidden = !text;
}

let busyCount = 0;
export async function busy(promise) {
  busyCount++;
  $('busy').hidden = false;
  try {
    return await promise;
  } finally {
    if (--busyCount === 0) $('busy').hidden = true;
  }
}

export function productType() {
  return Number($('product').value);
}

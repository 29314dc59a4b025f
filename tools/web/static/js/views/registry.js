// Which view draws a type's answer: one registered for the type, else one
// registered for its family, else the standard view. A view is
// { render(container, type, answer), extend?(viewElement, family, session) };
// a new view registers itself here and needs nothing of the others.
import { standardView } from './standard.js';

const byType = new Map();
const byFamily = new Map();

export function registerTypeView(typeName, view) {
  byType.set(typeName, view);
}

export function registerFamilyView(familyId, view) {
  byFamily.set(familyId, view);
}

export function viewFor(type) {
  return byType.get(type.name) || byFamily.get(type.family) || standardView;
}

// What a family's view adds below its form (an editor), if anything.
export function familyExtension(familyId) {
  const view = byFamily.get(familyId);
  return view && view.extend;
}

// How a person is drawn wherever one is shown: the name they go by, with their identifier beside
// it in smaller type and always in a tooltip, and the warning a reader must see (for example
// "not verified"). Someone without a name is shown by their identifier alone, as text.
import { visibleName } from './names.js';

/** Fills `element` with `person` (see people.js) and returns it. */
export function drawPerson(element, person) {
  element.replaceChildren();
  if (person.id) element.title = visibleName(person.id);
  if (!person.name || person.status === 'self') {
    element.textContent = visibleName(person.text);
    return element;
  }
  const id = document.createElement('small');
  id.className = 'person-id';
  id.textContent = visibleName(person.id);
  element.append(visibleName(person.name) + ' ', id);
  if (person.note) element.append(` (${person.note})`);
  return element;
}

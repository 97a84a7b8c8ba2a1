// Brings a live element's content in line with new markup while keeping every node that is
// already right. Rewriting the whole shell costs the web view a full style and layout pass
// over every row (tens of milliseconds with a long list); patching keeps the unchanged rows,
// their images, focus and running transitions as they are.

/**
 * Makes the children of `target` equal to the nodes that `markup` parses to.
 * @param {Element} target
 * @param {string} markup
 */
export function morphInto(target, markup) {
  const template = document.createElement('template');
  template.innerHTML = markup;
  morphChildren(target, template.content);
}

// Two nodes can be patched into one another when they are of one kind and, for elements,
// stand for the same thing: rows and identified elements are matched by their key, so a row
// is never patched into another product's row.
function sameKind(a, b) {
  if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) return false;
  if (a.nodeType !== Node.ELEMENT_NODE) return true;
  return a.id === b.id && a.getAttribute('data-row') === b.getAttribute('data-row');
}

function morphChildren(target, source) {
  let current = target.firstChild;
  let wanted = source.firstChild;
  while (wanted) {
    const nextWanted = wanted.nextSibling;
    if (!current) {
      target.appendChild(wanted);
    } else if (sameKind(current, wanted)) {
      morphNode(current, wanted);
      current = current.nextSibling;
    } else {
      const nextCurrent = current.nextSibling;
      target.replaceChild(wanted, current);
      current = nextCurrent;
    }
    wanted = nextWanted;
  }
  while (current) {
    const next = current.nextSibling;
    target.removeChild(current);
    current = next;
  }
}

function morphNode(current, wanted) {
  if (current.nodeType !== Node.ELEMENT_NODE) {
    if (current.nodeValue !== wanted.nodeValue) current.nodeValue = wanted.nodeValue;
    return;
  }
  if (current.isEqualNode(wanted)) return;
  for (const { name } of [...current.attributes]) {
    if (!wanted.hasAttribute(name)) current.removeAttribute(name);
  }
  for (const { name, value } of wanted.attributes) {
    if (current.getAttribute(name) !== value) current.setAttribute(name, value);
  }
  // A template's own content lives apart from its children.
  if (current instanceof HTMLTemplateElement) {
    current.content.replaceChildren(...wanted.content.childNodes);
    return;
  }
  morphChildren(current, wanted);
}

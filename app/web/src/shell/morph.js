// Brings a live element's content in line with new markup while keeping every node that is
// already right: the unchanged rows, their images, focus and running transitions stay as they
// are, and the web view styles and lays out again only what changed.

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

/** The key of a row or an identified element, else null. @param {Node} node */
function keyOf(node) {
  if (node.nodeType !== Node.ELEMENT_NODE) return null;
  const row = node.getAttribute('data-row');
  if (row !== null) return `row ${row}`;
  return node.id ? `id ${node.id}` : null;
}

// Keyed nodes keep their place among their siblings when others come or go around them: a
// keyed node no longer wanted goes; a new node goes in before a keyed node still wanted
// further on; a node without a key that stands before a keyed node wanted here goes; a keyed
// node wanted here from further on is moved here. So the rows a list keeps (the focused one
// among them) stay the same nodes when rows come in at its top or leave it.
function morphChildren(target, source) {
  const wantedKeys = new Set();
  for (let node = source.firstChild; node; node = node.nextSibling) {
    const key = keyOf(node);
    if (key !== null) wantedKeys.add(key);
  }
  let current = target.firstChild;
  /** @type {Map<string, Node> | null} the first keyed node of each key from `current` on, made when first needed */
  let keyed = null;
  /** The node patched into `like` further on, or null. @param {Node} like */
  const further = (like) => {
    const key = keyOf(like);
    if (key === null) return null;
    if (!keyed) {
      keyed = new Map();
      for (let node = current; node; node = node.nextSibling) {
        const k = keyOf(node);
        if (k !== null && !keyed.has(k)) keyed.set(k, node);
      }
    }
    const node = keyed.get(key);
    const after = node && node.parentNode === target && current.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING;
    return after && sameKind(node, like) ? node : null;
  };
  const drop = (node) => {
    const next = node.nextSibling;
    target.removeChild(node);
    return next;
  };
  let wanted = source.firstChild;
  while (wanted) {
    while (current && keyOf(current) !== null && !wantedKeys.has(keyOf(current))) current = drop(current);
    const nextWanted = wanted.nextSibling;
    if (!current) {
      target.appendChild(wanted);
    } else if (sameKind(current, wanted)) {
      morphNode(current, wanted);
      current = current.nextSibling;
    } else {
      const found = further(wanted);
      if (found && keyOf(current) === null) {
        current = drop(current);
        continue;
      }
      if (found) {
        target.insertBefore(found, current);
        morphNode(found, wanted);
      } else if (keyOf(current) !== null || keyOf(wanted) !== null) {
        target.insertBefore(wanted, current);
      } else {
        const nextCurrent = current.nextSibling;
        target.replaceChild(wanted, current);
        current = nextCurrent;
      }
    }
    wanted = nextWanted;
  }
  while (current) current = drop(current);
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

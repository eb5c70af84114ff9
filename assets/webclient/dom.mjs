// Building the page: every piece of server or user data goes in as text content or as a
// property of an element made here, never as markup.

export const $ = (id) => document.getElementById(id);

export function node(tag, text, className) {
  const element = document.createElement(tag);
  if (text !== undefined && text !== null) element.textContent = String(text);
  if (className) element.className = className;
  return element;
}

// A button that its view's delegated table handles: `action` names the table's entry
// (`[data-action="…"]`), and what the button acts on is read from it, or from the card it
// sits in, when it is pressed.
export function actionButton(text, action, className = "small") {
  const element = node("button", text, className);
  element.type = "button";
  element.dataset.action = action;
  return element;
}

export function append(parent, ...children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    parent.append(child);
  }
  return parent;
}

export function empty(element) {
  while (element.firstChild) element.firstChild.remove();
  return element;
}

export function setText(id, text) {
  const element = typeof id === "string" ? $(id) : id;
  if (element) element.textContent = text === undefined || text === null ? "" : String(text);
}

export function show(element, visible) {
  const target = typeof element === "string" ? $(element) : element;
  if (target) target.hidden = !visible;
}

export function setDisabledReason(control, reason) {
  const element = typeof control === "string" ? $(control) : control;
  if (!element) return;
  element.disabled = Boolean(reason);
  if (reason) element.title = reason;
  else element.removeAttribute("title");
}

// A region's events, delegated: one listener per event type on `root`. An event goes to the
// handler of the first selector of its table (in the table's order) that matches the event's
// target or one of its ancestors inside `root`; the handler gets the event and that element.
export function delegate(root, table) {
  for (const [type, handlers] of Object.entries(table)) {
    const entries = Object.entries(handlers);
    root.addEventListener(type, (event) => {
      const target = event.target;
      if (!target || typeof target.closest !== "function") return;
      for (const [selector, handler] of entries) {
        const match = target.closest(selector);
        if (match && root.contains(match)) {
          handler(event, match);
          return;
        }
      }
    });
  }
}

export function field(list, label, value) {
  append(list, node("dt", label), node("dd", value));
}

export function section(title) {
  const holder = node("section", null, "inspector-section");
  holder.append(node("h4", title));
  return holder;
}

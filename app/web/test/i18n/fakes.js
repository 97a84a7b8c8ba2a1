// Small stand-ins for the browser's storage and document element.

export class FakeStorage {
  constructor(entries = {}, { failRead = false, failWrite = false } = {}) {
    this.entries = new Map(Object.entries(entries));
    this.failRead = failRead;
    this.failWrite = failWrite;
  }
  getItem(key) {
    if (this.failRead) throw new Error("SecurityError");
    return this.entries.has(key) ? this.entries.get(key) : null;
  }
  setItem(key, value) {
    if (this.failWrite) throw new Error("QuotaExceededError");
    this.entries.set(key, String(value));
  }
}

export class FakeRoot {
  attributes = new Map();
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
}

// Looking records up by id: every row of a screen asks for its product, so a lookup must not
// read the whole list each time. Counted on a list that records each element it hands out.
import assert from "node:assert/strict";
import test from "node:test";

import { launchTarget } from "../../src/catalog/model.js";
import { findProduct, findShowcaseItem } from "../../src/catalog/records.js";

/** A list that counts the elements read from it (by index or by iteration). */
function countingList(records) {
  const reads = { count: 0 };
  const list = new Proxy(records, {
    get(target, key, receiver) {
      if (typeof key === "string" && /^\d+$/.test(key)) reads.count += 1;
      return Reflect.get(target, key, receiver);
    },
  });
  return { list, reads };
}

const N = 2000;
const plugin = (i) => ({ id: `p${i}`, name: `Plugin ${i}`, stable: { version: "1.0.0" } });

test("a screen's lookups of every product read each record a bounded number of times", () => {
  const { list: products, reads } = countingList(Array.from({ length: N }, (_, i) => plugin(i)));
  const { list: showcase, reads: showcaseReads } = countingList([{ id: "lagune", category: "app", link: {} }]);
  const catalog = { products, showcase };
  const ctx = { catalog, local: {}, external: {} };
  for (let round = 0; round < 2; round++) {
    for (let i = 0; i < N; i++) {
      assert.equal(findProduct(catalog, `p${i}`)?.name, `Plugin ${i}`);
      assert.equal(launchTarget(`p${i}`, ctx), null); // a plug-in is never opened
    }
  }
  // A row's lookup reading the whole list made N * N / 2 reads per pass.
  assert.ok(reads.count <= 2 * N, `${reads.count} reads of ${N} products for ${4 * N} lookups`);
  // Showcase ids are missing from the products: each such lookup reads no product either.
  const before = reads.count;
  for (let i = 0; i < N; i++) assert.equal(findShowcaseItem(catalog, "lagune")?.category, "app");
  for (let i = 0; i < N; i++) assert.equal(findProduct(catalog, "lagune"), null);
  assert.equal(reads.count, before);
  assert.ok(showcaseReads.count <= 2, `${showcaseReads.count} reads of one showcase item`);
});

test("a lookup finds the first record of an id, records added later, and nothing in no list", () => {
  const products = [plugin(1), { ...plugin(2), name: "first" }, { ...plugin(2), name: "second" }];
  const catalog = { products, showcase: [] };
  assert.equal(findProduct(catalog, "p2").name, "first");
  assert.equal(findProduct(catalog, "p3"), null);
  products.push(plugin(3));
  assert.equal(findProduct(catalog, "p3").name, "Plugin 3");
  // A new catalogue's list is read anew.
  assert.equal(findProduct({ products: [{ ...plugin(1), name: "new" }] }, "p1").name, "new");
  for (const empty of [null, undefined, {}, { products: null }]) {
    assert.equal(findProduct(empty, "p1"), null);
    assert.equal(findShowcaseItem(empty, "p1"), null);
  }
});

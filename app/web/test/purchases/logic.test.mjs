// The purchase rules without a page: limits of the wait, cancellation returns, completion
// comparisons, the offer's figures and the addresses that may go to the system browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  AFTER_CLOSE_MS,
  boughtIn,
  checkoutAddress,
  GIVE_UP_MS,
  browserFallbackAllowed,
  creditScore,
  currentOffer,
  giveUpDue,
  hasNewPurchase,
  isCancelReturn,
  localized,
  offerFacts,
  waitState,
  withTimeLimit,
} from '../../src/purchases/logic.js';
import { activePurchaseNumbers, readCreditAccount, readPurchaseList } from '../../src/purchases/reads.js';

test('cancellation returns: the pattern is searched anywhere and is case-sensitive', () => {
  const cases = [
    ['https://kestrune.com/compte/?checkout=cancel', true],
    ['https://kestrune.com/compte/?achat=annule', true],
    ['https://kestrune.com/en/account/?purchase=cancelled', true],
    ['https://yselle.com/pricing', true],
    ['https://kestrune.com/compte/?achat=ok', false],
    ['https://kestrune.com/compte/?Checkout=Cancel', false],
    ['https://kestrune.com/en/account/?purchase=done', false],
    ['', false],
  ];
  for (const [address, cancel] of cases) assert.equal(isCancelReturn(address), cancel, address);
});

test('give-up limits: strictly after 30 minutes from the start or 90 s after the close', () => {
  const start = 1_000_000;
  const open = { started: start, closedAt: null };
  assert.equal(giveUpDue(open, start + GIVE_UP_MS), false);
  assert.equal(giveUpDue(open, start + GIVE_UP_MS + 1), true);
  const closed = { started: start, closedAt: start + 10_000 };
  assert.equal(giveUpDue(closed, start + 10_000 + AFTER_CLOSE_MS), false);
  assert.equal(giveUpDue(closed, start + 10_000 + AFTER_CLOSE_MS + 1), true);
});

test('wait states: browser before returned before closed', () => {
  assert.equal(waitState({ browser: false, returned: false, closedAt: null }), 'paying');
  assert.equal(waitState({ browser: false, returned: false, closedAt: 5 }), 'closed');
  assert.equal(waitState({ browser: false, returned: true, closedAt: 5 }), 'returned');
  assert.equal(waitState({ browser: true, returned: false, closedAt: null }), 'browser');
});

test('credit score: balance plus 1,000 per monthly credit; no account scores 0', () => {
  assert.equal(creditScore(null), 0);
  assert.equal(creditScore(undefined), 0);
  assert.equal(creditScore({ balance: 40, monthly_grant: 0 }), 40);
  assert.equal(creditScore({ balance: 40, monthly_grant: 100 }), 100_040);
  // A new subscription outweighs credits spent meanwhile.
  assert.ok(creditScore({ balance: 0, monthly_grant: 100 }) > creditScore({ balance: 900, monthly_grant: 0 }));
});

test('a new purchase is a number the baseline lacks; an empty baseline is a real one', () => {
  assert.equal(hasNewPurchase([1, 2], [1, 2]), false);
  assert.equal(hasNewPurchase([1, 2], [2]), false);
  assert.equal(hasNewPurchase([1, 2], [1, 2, 3]), true);
  assert.equal(hasNewPurchase([], [7]), true);
});

test('values per language fall back to the other language, then to ""', () => {
  assert.equal(localized({ fr: 'Mensuel', en: 'Monthly' }, 'en'), 'Monthly');
  assert.equal(localized({ fr: 'Mensuel', en: '' }, 'en'), 'Mensuel');
  assert.equal(localized({ en: 'Monthly' }, 'fr'), 'Monthly');
  assert.equal(localized(null, 'fr'), '');
});

test('current offer: first not owned, else first, else none', () => {
  assert.equal(currentOffer({ offers: [{ id: 'a', owned: true }, { id: 'b', owned: false }] }).id, 'b');
  assert.equal(currentOffer({ offers: [{ id: 'a', owned: true }] }).id, 'a');
  assert.equal(currentOffer({ offers: [] }), null);
  assert.equal(currentOffer(null), null);
  // An offer whose price, list price or personal price cannot be shown has no card.
  const good = { id: 'good', owned: false, price_eur: 69, list_price_eur: 88, personal_price_eur: null };
  for (const [key, value] of [
    ['price_eur', -1_000_000_000],
    ['price_eur', 1e300],
    ['price_eur', Infinity],
    ['price_eur', '69'],
    ['list_price_eur', -100],
    ['list_price_eur', 1e300],
    ['personal_price_eur', -5],
  ]) {
    const bad = { ...good, id: 'bad', [key]: value };
    assert.equal(currentOffer({ offers: [bad, good] }).id, 'good', `${key}: ${value}`);
    assert.equal(currentOffer({ offers: [bad] }), null, `${key}: ${value}`);
  }
  assert.equal(currentOffer({ offers: [{ ...good, list_price_eur: undefined, price_eur: 0 }] }).id, 'good');
});

test('offer figures: saving, personal price, included and owned products', () => {
  const products = Array.from({ length: 12 }, (_, i) => ({ id: `p${i}`, name: `P${i}` }));
  const catalog = { products };
  const offer = {
    includes: ['p0', 'ghost', ...products.slice(1).map((p) => p.id)],
    price_eur: 69,
    list_price_eur: 88,
    personal_price_eur: 40,
    already: ['p2', 'ghost', 'p0'],
    owned: false,
  };
  const f = offerFacts(offer, catalog);
  assert.equal(f.included.length, 10);
  assert.equal(f.included[0].id, 'p0');
  assert.equal(f.included[1].id, 'p1');
  assert.equal(f.count, 13);
  assert.equal(f.pct, 22);
  assert.equal(f.personal, true);
  assert.deepEqual(f.ownedNames, ['P2', 'P0']);
  assert.equal(offerFacts({ ...offer, list_price_eur: 60 }, catalog).pct, 0);
  assert.equal(offerFacts({ ...offer, list_price_eur: null }, catalog).pct, 0);
  assert.equal(offerFacts({ ...offer, owned: true }, catalog).personal, false);
  assert.equal(offerFacts({ ...offer, personal_price_eur: null }, catalog).personal, false);
  assert.equal(offerFacts({ ...offer, personal_price_eur: 69 }, catalog).personal, false);
});

test('system browser fallback: https on a payment host or the backend purchase function only', () => {
  const settings = { paymentHosts: ['buy.stripe.com', 'billing.stripe.com', 'checkout.stripe.com'], backendUrl: 'https://abc.supabase.co' };
  const cases = [
    ['https://checkout.stripe.com/c/pay/cs_1', true],
    ['https://buy.stripe.com/x?y=1', true],
    ['http://checkout.stripe.com/c/pay/cs_1', false],
    ['https://evil.example/checkout.stripe.com', false],
    ['https://user@checkout.stripe.com/c', false],
    ['https://abc.supabase.co/functions/v1/mirl-buy?product=a', true],
    ['https://abc.supabase.co/functions/v1/mirl-buy/', false],
    ['https://abc.supabase.co/functions/v1/mirl-catalog', false],
    ['http://abc.supabase.co/functions/v1/mirl-buy', false],
    ['javascript:alert(1)', false],
    ['not an address', false],
  ];
  for (const [address, ok] of cases) assert.equal(browserFallbackAllowed(address, settings), ok, address);
});

test('a read that never answers gives the fallback after its time limit', async () => {
  assert.equal(await withTimeLimit(new Promise(() => {}), 20, 'late'), 'late');
  assert.equal(await withTimeLimit(Promise.resolve('now'), 1000, 'late'), 'now');
});

test('purchase and credit reads tell a failure apart from an empty answer', async () => {
  assert.deepEqual(activePurchaseNumbers([{ status: 'active', lemon_product_id: 5 }, { status: 'refunded', lemon_product_id: 6 }, { status: 'active', lemon_product_id: '7' }, null]), [5, 7]);
  const client = (rpc, row) => ({
    client: {
      rpc: async () => rpc,
      from: () => ({ select: () => ({ maybeSingle: async () => row }) }),
    },
  });
  assert.equal(await readPurchaseList(client({ data: null, error: { message: 'down' } })), null);
  assert.deepEqual(await readPurchaseList(client({ data: [], error: null })), []);
  assert.deepEqual(await readCreditAccount(client(null, { data: null, error: { message: 'down' } })), { ok: false });
  assert.deepEqual(await readCreditAccount(client(null, { data: null, error: null })), { ok: true, account: null });
  const read = await readCreditAccount(client(null, { data: { balance_remaining: 3, monthly_grant: 0 }, error: null }));
  assert.equal(read.ok, true);
  assert.equal(read.account.balance, 3);
});

test('bought in the catalogue: the sale mark gone, or the owned mark', () => {
  const paid = { id: 'a', kind: 'paid' };
  const plans = { id: 'b', plans: [{ id: 'b1' }] };
  assert.equal(boughtIn({ products: [{ id: 'a', kind: 'paid' }] }, paid), false);
  assert.equal(boughtIn({ products: [{ id: 'a' }] }, paid), true);
  assert.equal(boughtIn({ products: [] }, paid), false);
  // Never for sale: the missing sale mark proves nothing.
  assert.equal(boughtIn({ products: [{ id: 'b' }] }, plans), false);
  assert.equal(boughtIn({ products: [{ id: 'b', owned: true }] }, plans), true);
});

test('a checkout answer gives its address only when it is a non-empty string', () => {
  const cases = [
    [{ url: 'https://pay.example/c/1' }, 'https://pay.example/c/1'],
    [{ url: '' }, null],
    [{ url: 42 }, null],
    [{ error: 'already_premium' }, null],
    [null, null],
    [undefined, null],
  ];
  for (const [answer, expected] of cases) assert.equal(checkoutAddress(answer), expected, JSON.stringify(answer));
});

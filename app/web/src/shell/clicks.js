// The click rules, as a table taken top to bottom: the first rule whose condition holds
// acts, and the dispatch ends there unless the rule continues. A condition gets the clicked
// element and answers the element that matched (or true), or null when the rule does not
// apply.
import { callHook } from './hooks.js';
import { markAnnouncementsSeen } from './announcements.js';
import {
  appPlans,
  goToRow,
  logOut,
  pennithPlans,
  runOperation,
  shellOnScreen,
  switchLanguage,
  toggleSwitch,
  yselPlans,
} from './actions.js';
import { render } from './render.js';
import { UPDATE_ALL, runUnlessRunning } from './running.js';
import { services } from './services.js';
import { state, ui } from './state.js';
import { setTheme } from './theme.js';
import { runUpdateCheck } from './wiring.js';

const inside = (el, selector) => el.closest(selector);
// Inside the dialog's box but not on its cancel button (the backdrop around the box carries
// the cancel attribute too).
const insideModalNot = (el, cancel) => {
  const box = el.closest('.modal');
  if (!box) return null;
  const button = el.closest(cancel);
  return button && box.contains(button) ? null : true;
};
const data = (el, name) => el.getAttribute(`data-${name}`);
const hook = (name, ...args) => runOperation(() => callHook(name, ...args));
const byIndex = (list, el, name) => list[Number.parseInt(data(el, name), 10)];

/**
 * @typedef {object} ClickRule
 * @property {string} name
 * @property {(target: Element) => Element | true | null} when
 * @property {(match: Element | true, target: Element) => void} act
 * @property {boolean} [continues] the dispatch goes on to the next rules
 * @property {(match: Element | true) => string} [runningAs] the name of the action the rule starts:
 *   while it runs, the rule's clicks do nothing (its act answers a promise that ends with it)
 */

/** @type {ClickRule[]} */
export const clickRules = [
  // A click outside an open row menu or bell list closes it, and still does what it does
  // there: these two come first so that no rule above them in the user's eyes (a row action,
  // a filter) leaves the list hanging open. Their own buttons toggle them further down. A
  // menu entry closes its menu too, also when its action is running already.
  {
    name: 'close the row menu',
    when: (el) =>
      state.menuFor !== null && shellOnScreen() && (inside(el, '[data-menu]') || (!inside(el, '.menu') && !inside(el, '[data-more]'))) ? true : null,
    act: () => {
      state.menuFor = null;
      render();
    },
    continues: true,
  },
  {
    name: 'outside the bell list',
    when: (el) => (state.notifOpen && shellOnScreen() && !inside(el, '.drop') && !inside(el, '#bell') ? true : null),
    act: () => {
      state.notifOpen = false;
      render();
    },
    continues: true,
  },
  {
    name: 'buy dialog: pay',
    when: (el) => (ui.buyDialog ? inside(el, '[data-pay]') : null),
    act: () => {
      const box = document.getElementById('newsOptout');
      const newsOptout = box ? Boolean(box.checked) : false;
      const dialog = ui.buyDialog;
      ui.buyDialog = null;
      render();
      hook('confirmBuy', newsOptout, dialog);
    },
  },
  { name: 'buy dialog: inside the box', when: (el) => (ui.buyDialog ? insideModalNot(el, '[data-pay-cancel]') : null), act: () => {} },
  {
    name: 'buy dialog: cancel',
    when: (el) => (ui.buyDialog ? inside(el, '[data-pay-cancel]') : null),
    act: () => {
      ui.buyDialog = null;
      render();
    },
  },
  {
    name: 'app plans: plan',
    when: (el) => (ui.appPlans ? inside(el, '[data-aplan]') : null),
    act: (m) => {
      const plan = byIndex(appPlans(), m, 'aplan');
      if (plan) hook('buyAppPlan', plan);
    },
  },
  { name: 'app plans: inside the box', when: (el) => (ui.appPlans ? insideModalNot(el, '[data-aplan-cancel]') : null), act: () => {} },
  {
    name: 'app plans: cancel',
    when: (el) => (ui.appPlans && !ui.appPlans.busy ? inside(el, '[data-aplan-cancel]') : null),
    act: () => {
      ui.appPlans = null;
      render();
    },
  },
  {
    name: 'in-app dialog: open',
    when: (el) => (ui.inAppDialog ? inside(el, '[data-open]') : null),
    act: (m) => {
      const url = data(m, 'open');
      ui.inAppDialog = null;
      render();
      runOperation(() => services.bridge.openUrl(url));
    },
  },
  { name: 'in-app dialog: inside the box', when: (el) => (ui.inAppDialog ? insideModalNot(el, '[data-inapp-close]') : null), act: () => {} },
  {
    name: 'in-app dialog: close',
    when: (el) => (ui.inAppDialog ? inside(el, '[data-inapp-close]') : null),
    act: () => {
      ui.inAppDialog = null;
      render();
    },
  },
  {
    name: 'Yselle picker: plan',
    when: (el) => (ui.yselPicker ? inside(el, '[data-yselplan]') : null),
    act: (m) => {
      const plan = byIndex(yselPlans(), m, 'yselplan');
      if (plan) hook('buyCreditPlan', plan);
    },
  },
  {
    name: 'Yselle picker: period',
    when: (el) => (ui.yselPicker ? inside(el, '[data-yselperiod]') : null),
    act: (m) => {
      ui.yselPicker = { ...ui.yselPicker, annual: data(m, 'yselperiod') === 'year' };
      render();
    },
  },
  { name: 'Yselle picker: inside the box', when: (el) => (ui.yselPicker ? insideModalNot(el, '[data-yselpick-cancel]') : null), act: () => {} },
  {
    name: 'Yselle picker: cancel',
    when: (el) => (ui.yselPicker ? inside(el, '[data-yselpick-cancel]') : null),
    act: () => {
      ui.yselPicker = null;
      render();
    },
  },
  {
    name: 'Pennith picker: plan',
    when: (el) => (ui.pennithPicker ? inside(el, '[data-pennithplan]') : null),
    act: (m) => {
      const plan = byIndex(pennithPlans(), m, 'pennithplan');
      if (plan) hook('buyPennithPlan', plan);
    },
  },
  { name: 'Pennith picker: inside the box', when: (el) => (ui.pennithPicker ? insideModalNot(el, '[data-pennithpick-cancel]') : null), act: () => {} },
  {
    name: 'Pennith picker: cancel',
    when: (el) => (ui.pennithPicker ? inside(el, '[data-pennithpick-cancel]') : null),
    act: () => {
      ui.pennithPicker = null;
      render();
    },
  },
  {
    name: 'open the Yselle picker',
    when: (el) => inside(el, '[data-yselbuy]'),
    act: () => {
      ui.yselPicker = { annual: false };
      render();
    },
  },
  {
    name: 'open the Pennith picker',
    when: (el) => inside(el, '[data-pennithbuy]'),
    act: () => {
      ui.pennithPicker = {};
      render();
    },
  },
  {
    name: 'premium add-on',
    when: (el) => inside(el, '[data-premium]'),
    act: (m) => {
      const id = data(m, 'premium');
      const product = (state.catalog?.products ?? []).find((p) => p?.id === id);
      if (product) hook('buyPremium', product);
    },
  },
  { name: 'checkout wait: browser', when: (el) => (ui.checkoutWait ? inside(el, '[data-checkout-browser]') : null), act: () => hook('payInBrowser') },
  { name: 'checkout wait: stop', when: (el) => (ui.checkoutWait ? inside(el, '[data-checkout-stop]') : null), act: () => hook('endCheckout') },
  { name: 'checkout wait: inside the box', when: (el) => (ui.checkoutWait ? inside(el, '.modal') : null), act: () => {} },
  {
    name: 'appearance',
    when: (el) => inside(el, '[data-theme-pick]'),
    act: (m) => {
      setTheme(data(m, 'theme-pick'));
      for (const b of document.querySelectorAll('[data-theme-pick]')) b.setAttribute('aria-pressed', String(b === m));
    },
  },
  { name: 'language', when: (el) => inside(el, '[data-lang]'), act: (m) => switchLanguage(data(m, 'lang')) },
  {
    name: 'row action',
    when: (el) => inside(el, '[data-act]'),
    act: (m) => hook('runAction', data(m, 'act'), data(m, 'id'), data(m, 'ch') ?? 'stable'),
  },
  {
    name: 'row menu button',
    when: (el) => inside(el, '[data-more]'),
    act: (m) => {
      const id = data(m, 'more');
      state.menuFor = state.menuFor === id ? null : id;
      render();
    },
  },
  {
    name: 'row menu entry',
    when: (el) => inside(el, '[data-menu]'),
    act: (m) => hook('runMenuAction', data(m, 'menu'), data(m, 'id')),
    runningAs: (m) => `${data(m, 'menu')} ${data(m, 'id')}`,
  },
  {
    name: 'carousel dot',
    when: (el) => inside(el, '[data-hero-go]'),
    act: (m) => callHook('showSlide', m.closest('[data-hero]'), Number(data(m, 'hero-go'))),
  },
  { name: 'go to a row', when: (el) => inside(el, '[data-goto]'), act: (m) => goToRow(data(m, 'goto')) },
  {
    name: 'enlarge an image',
    when: (el) => inside(el, '[data-zoom]'),
    act: (m) => callHook('openLightbox', data(m, 'zoom'), data(m, 'zoom-alt') ?? ''),
  },
  {
    name: 'fold or unfold',
    when: (el) => inside(el, '[data-toggle]'),
    act: (m) => {
      const id = data(m, 'toggle');
      if (state.openNotes.has(id)) state.openNotes.delete(id);
      else state.openNotes.add(id);
      render();
    },
  },
  {
    name: 'filter',
    when: (el) => inside(el, '[data-filter]'),
    act: (m) => {
      state.filter = data(m, 'filter');
      render();
    },
  },
  {
    name: 'news post',
    when: (el) => inside(el, '[data-news]'),
    act: (m) => {
      state.view = 'news';
      state.notifOpen = false;
      render();
      callHook('scrollToPost', data(m, 'news'));
    },
  },
  {
    name: 'view',
    when: (el) => inside(el, '[data-view]'),
    act: (m) => {
      state.view = data(m, 'view');
      state.notifOpen = false;
      if (state.view === 'account') state.journal = null;
      render();
    },
  },
  {
    name: 'install the application update',
    when: (el) => (ui.update.update ? inside(el, '[data-mirl-download]') : null),
    act: () => hook('installAppUpdate'),
  },
  {
    name: 'put the application update off',
    when: (el) => (ui.update.update ? inside(el, '[data-mirl-later]') : null),
    act: () => {
      const offered = ui.update.update;
      ui.update.dismissed = typeof offered === 'object' ? offered.version : offered;
      render();
    },
  },
  { name: 'check for an application update', when: (el) => inside(el, '[data-mirl-check]'), act: () => runUpdateCheck(true) },
  { name: 'choose a VST3 folder', when: (el) => inside(el, '[data-vst3-choose]'), act: () => hook('changeVst3Folder', false) },
  { name: 'common VST3 folder', when: (el) => inside(el, '[data-vst3-reset]'), act: () => hook('changeVst3Folder', true) },
  {
    name: 'offer',
    when: (el) => inside(el, '[data-offer]'),
    act: (m) => {
      const id = data(m, 'offer');
      const offer = (state.catalog?.offers ?? []).find((o) => o?.id === id);
      if (offer) hook('openBuyDialog', offer, offer.personal_price_eur ?? offer.price_eur, true);
    },
  },
  { name: 'open an address', when: (el) => inside(el, '[data-open]'), act: (m) => runOperation(() => services.bridge.openUrl(data(m, 'open'))) },
  {
    name: 'bell',
    when: (el) => inside(el, '#bell'),
    act: () => {
      state.notifOpen = !state.notifOpen;
      markAnnouncementsSeen();
      render();
    },
  },
  { name: 'update all', when: (el) => inside(el, '#updateAll'), act: (m) => hook('updateAllProducts', data(m, 'scope')), runningAs: () => UPDATE_ALL },
  { name: 'preference switch', when: (el) => inside(el, '.switch'), act: (m) => toggleSwitch(m) },
  { name: 'sign out', when: (el) => inside(el, '#logout'), act: () => logOut() },
];

/**
 * Runs the click rules for one click.
 * @param {Event} event
 * @returns {string[]} the names of the rules that acted (for tests)
 */
export function dispatchClick(event) {
  const target = event.target instanceof Element ? event.target : event.target?.parentElement;
  const acted = [];
  if (!target) return acted;
  for (const rule of clickRules) {
    const match = rule.when(target);
    if (!match) continue;
    acted.push(rule.name);
    if (rule.runningAs) runUnlessRunning(rule.runningAs(match), () => rule.act(match, target));
    else rule.act(match, target);
    if (!rule.continues) break;
  }
  return acted;
}

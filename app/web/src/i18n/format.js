import { currentLang, intlLocale } from "./lang.js";

const SHORT_DATE = { day: "numeric", month: "short" };
const LONG_DATE = { day: "numeric", month: "long", year: "numeric" };
const SUBSCRIPTION_DATE = { day: "numeric", month: "short", year: "numeric" };

// A calendar date without a time ("2024-03-05") names that day wherever the user is;
// JavaScript reads it as midnight UTC, so it is shown in UTC, or a user west of Greenwich
// would see the day before.
const DATE_ONLY = /^\d{4}-\d{2}-\d{2}$/;

const formatters = new Map();

function cached(kind, locale, options, make) {
  const id = `${kind}|${locale}|${JSON.stringify(options)}`;
  let formatter = formatters.get(id);
  if (!formatter) {
    formatter = make(locale, options);
    formatters.set(id, formatter);
  }
  return formatter;
}

// Empty or absent gives the empty text; a text that is not a date is shown as it came.
function formatDate(value, options) {
  if (value === undefined || value === null || value === "") return "";
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  const opts = typeof value === "string" && DATE_ONLY.test(value) ? { ...options, timeZone: "UTC" } : options;
  return cached("date", intlLocale, opts, (l, o) => new Intl.DateTimeFormat(l, o)).format(date);
}

// Day and short month, no year (announcements, renewal dates, the install journal).
export function formatShortDate(value) {
  return formatDate(value, SHORT_DATE);
}

// Day, long month and year (news posts).
export function formatLongDate(value) {
  return formatDate(value, LONG_DATE);
}

// Day, short month and year (subscriptions).
export function formatSubscriptionDate(value) {
  return formatDate(value, SUBSCRIPTION_DATE);
}

// The largest amount in euros that the page shows: no price or saving of the maker comes
// near it, so a larger one is a fault of the data.
const MAX_EURO = 1_000_000;

// Whether a value is an amount the page shows: a number from 0 to MAX_EURO.
export function saneAmount(value) {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= MAX_EURO;
}

// An amount in euros: no decimals for a whole number, two otherwise. A value that is not
// a number, or not a sane amount (negative, not finite, above MAX_EURO), gives the empty text.
export function formatEuro(amount) {
  const value = typeof amount === "number" ? amount : Number(amount);
  if (amount === null || amount === "" || !saneAmount(value)) return "";
  const digits = Number.isInteger(value) ? 0 : 2;
  const options = {
    style: "currency",
    currency: "EUR",
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  };
  return cached("euro", intlLocale, options, (l, o) => new Intl.NumberFormat(l, o)).format(value);
}

// Names joined as "a, b and c" ("a, b et c" in French).
export function formatList(names) {
  const options = { style: "long", type: "conjunction" };
  const list = Array.from(names ?? [], String);
  return cached("list", currentLang, options, (l, o) => new Intl.ListFormat(l, o)).format(list);
}

import { translateMessage } from '../i18n/index.js';

/**
 * The text shown for a failure: the message of an AppError or any other error object, else
 * the value's text form, read in the interface language.
 * @param {unknown} failure
 * @returns {string}
 */
export function errorText(failure) {
  let text;
  if (failure instanceof Error) text = failure.message;
  else if (failure !== null && typeof failure === 'object' && typeof failure.message === 'string') text = failure.message;
  else text = String(failure);
  return translateMessage(text);
}

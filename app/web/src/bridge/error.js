/**
 * The page's error: every failing call of the page raises one. `message` is what the user is
 * shown (through errorText); `code` is "error" for a failed native command, "auth" for the
 * sign-in flows, "refused", "network" or the backend's own codes for backend calls.
 */
export class AppError extends Error {
  /**
   * @param {string} message
   * @param {string} [code]
   */
  constructor(message, code = 'error') {
    super(message);
    this.name = 'AppError';
    this.code = code;
  }
}

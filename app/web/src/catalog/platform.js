import { platformTagFor } from '../backend/client.js';
import { services } from '../shell/services.js';

/** The backend's platform tag ("macos" or "windows"), as the backend client sends it. */
export function platformTag() {
  return services.backend?.platformTag ?? platformTagFor(globalThis.navigator?.userAgent);
}

// Inline SVG icons by key. Every icon is hidden from assistive technology; the outline
// icons draw with the current colour on a 24-unit grid.

const outline = (size, body) =>
  `<svg class="icon" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" ` +
  `stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${body}</svg>`;

export const icons = {
  logo:
    '<svg class="logo" width="30" height="30" viewBox="0 0 30 30" aria-hidden="true" focusable="false">' +
    '<defs><linearGradient id="mirl-logo-g" x1="0" y1="0" x2="0" y2="1">' +
    '<stop offset="0" stop-color="#14333F"/><stop offset="1" stop-color="#0A1C25"/></linearGradient></defs>' +
    '<rect class="logo-tile" x="0.5" y="0.5" width="29" height="29" rx="8" fill="url(#mirl-logo-g)"/>' +
    '<circle cx="15" cy="10.5" r="4.5" fill="#FFC94D"/>' +
    '<path d="M6 18.5c3-2 6-2 9 0s6 2 9 0" fill="none" stroke="#4FD8E0" stroke-width="2" stroke-linecap="round"/>' +
    '<path d="M6 23c3-2 6-2 9 0s6 2 9 0" fill="none" stroke="#15A0AC" stroke-width="2" stroke-linecap="round"/>' +
    '</svg>',
  home: outline(17, '<path d="M3.5 10.5 12 3.5l8.5 7"/><path d="M5.5 9v11h13V9"/><path d="M10 20v-6h4v6"/>'),
  grid: outline(
    17,
    '<rect x="3.5" y="3.5" width="7" height="7" rx="2"/><rect x="13.5" y="3.5" width="7" height="7" rx="2"/>' +
      '<rect x="3.5" y="13.5" width="7" height="7" rx="2"/><rect x="13.5" y="13.5" width="7" height="7" rx="2"/>',
  ),
  app: outline(17, '<rect x="3" y="4" width="18" height="12" rx="2"/><path d="M12 16v4"/><path d="M8 20h8"/>'),
  tool: outline(
    17,
    '<circle cx="12" cy="12" r="9"/><path d="M3 12h18"/><path d="M12 3c2.5 2.6 3.8 5.6 3.8 9s-1.3 6.4-3.8 9"/>' +
      '<path d="M12 3c-2.5 2.6-3.8 5.6-3.8 9s1.3 6.4 3.8 9"/>',
  ),
  isles: outline(
    17,
    '<circle cx="6" cy="7" r="3"/><circle cx="17.5" cy="9" r="2"/><circle cx="11" cy="17.5" r="3.5"/>' +
      '<path d="M8.9 7.8 15.6 8.6"/><path d="M7.4 9.7 9.4 14.4"/>',
  ),
  horn: outline(
    17,
    '<path d="M4 10v4a1 1 0 0 0 1 1h3l7 4V5L8 9H5a1 1 0 0 0-1 1z"/><path d="M18.5 9a4 4 0 0 1 0 6"/>',
  ),
  flask: outline(
    17,
    '<path d="M9.5 3.5h5"/><path d="M10.5 3.5v5.5L5 18.5A1.5 1.5 0 0 0 6.3 20.5h11.4a1.5 1.5 0 0 0 1.3-2L13.5 9V3.5"/>' +
      '<path d="M7.6 14.5h8.8"/>',
  ),
  sliders: outline(
    17,
    '<path d="M4 6h16"/><path d="M4 12h16"/><path d="M4 18h16"/>' +
      '<circle cx="9" cy="6" r="2" fill="currentColor"/><circle cx="15" cy="12" r="2" fill="currentColor"/>' +
      '<circle cx="7" cy="18" r="2" fill="currentColor"/>',
  ),
  user: outline(17, '<circle cx="12" cy="8" r="4"/><path d="M4.5 20.5c.8-4 3.7-6 7.5-6s6.7 2 7.5 6"/>'),
  bell: outline(
    18,
    '<path d="M6 16V11a6 6 0 0 1 12 0v5l1.5 2h-15z"/><path d="M10 20.5a2.2 2.2 0 0 0 4 0"/>',
  ),
  google:
    '<svg class="icon" width="18" height="18" viewBox="0 0 48 48" aria-hidden="true" focusable="false">' +
    '<path fill="#EA4335" d="M24 9.5c3.54 0 6.71 1.22 9.21 3.6l6.85-6.85C35.9 2.38 30.47 0 24 0 14.62 0 6.51 5.38 2.56 13.22l7.98 6.19C12.43 13.72 17.74 9.5 24 9.5z"/>' +
    '<path fill="#4285F4" d="M46.98 24.55c0-1.57-.15-3.09-.38-4.55H24v9.02h12.94c-.58 2.96-2.26 5.48-4.78 7.18l7.73 6c4.51-4.18 7.09-10.36 7.09-17.65z"/>' +
    '<path fill="#FBBC05" d="M10.53 28.59c-.48-1.45-.76-2.99-.76-4.59s.27-3.14.76-4.59l-7.98-6.19C.92 16.46 0 20.12 0 24c0 3.88.92 7.54 2.56 10.78l7.97-6.19z"/>' +
    '<path fill="#34A853" d="M24 48c6.48 0 11.93-2.13 15.89-5.81l-7.73-6c-2.15 1.45-4.92 2.3-8.16 2.3-6.26 0-11.57-4.22-13.47-9.91l-7.98 6.19C6.51 42.62 14.62 48 24 48z"/>' +
    '</svg>',
};
